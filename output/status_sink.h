// What the run shows while it works: whom it talks to, the last entry, the
// last command and the last replies. The status panel lives in app/; the layers below see
// only this interface, so nothing includes upward to reach it.
#pragma once

class StatusSink {
 public:
  virtual void showItem(const char* text) = 0;
  virtual void showCommand(const char* text) = 0;
  virtual void showReply(const char* text) = 0;
  // The last reply moves to the older one's place; the last goes blank.
  virtual void shiftReply() = 0;
  // The panel's title: whom the session connects to.
  virtual void showTitle(const char* text) = 0;

 protected:
  ~StatusSink() = default;
};
