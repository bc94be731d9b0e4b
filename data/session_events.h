// What the parts of one session (reply reader, command sender, host lookup,
// data channel) tell the session. Each is queued as a deferred call on the
// session's lifetime by the part that found it, so it runs after the read,
// send or close that found it, in the order found, never inside the
// session's own handler, and never once the session has ended or gone.
#pragma once
#include <cstdint>

#include "platform/types.h"

class SessionEvents {
 public:
  virtual void onReply(int code) = 0;            // a whole reply, its code
  virtual void onCommandSent() = 0;              // the last byte of the commands is out
  virtual void onControlClosed() = 0;            // a receive met the server's close
  virtual void onHostResolved() = 0;             // the address to connect to is known
  // A data connection that served transfer `serial` has ended.
  virtual void onDataClosed(std::uint32_t serial) = 0;
  // A passive connect has ended: 0, or the system's error number.
  virtual void onDataConnected(unsigned error) = 0;

 protected:
  ~SessionEvents() = default;
};
