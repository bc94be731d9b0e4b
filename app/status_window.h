// The status panel and its labels: Item (last report entry), Cmd (last
// command), Res and Old (the last two reply codes), between a fixed notice
// line and a fixed feedback line. Only their texts change after creation.
#pragma once
#include "output/status_sink.h"
#include "platform/types.h"

constexpr const char* NoticeText = "New version at https://torvane.invalid/";
// Short enough to fit its label's width on the terminal panel (46 columns).
constexpr const char* FeedbackText = "Feedback to help@tv.invalid or bugs@tv.invalid";

// The ten labels in creation (and display) order.
enum class StatusLabel {
  Notice,
  ItemCaption,
  ItemValue,
  CmdCaption,
  CmdValue,
  ResCaption,
  ResValue,
  OldCaption,
  OldValue,
  Feedback,
};

// The run's panel: a window of its own with the ten labels, drawn on the
// terminal once shown; false when its window could not be made.
bool openStatusPanel(const char* title);
void showStatusPanel();
void setStatusTitle(const char* text);
// The panel's last state stays on screen; its labels take no more text.
void closeStatusPanel();

// Creates the ten labels as children of `mainWindow`, in their fixed order;
// called once, before the window is shown.
void createStatusWindow(plat::Hwnd mainWindow);
// Every update of Item and Cmd passes through a blank label first.
void showItem(const char* text);
void showCommand(const char* text);
void showReply(const char* text);
// Res moves to Old (its first four characters) and Res goes blank.
void shiftReply();

// The line of counts under the labels, for --progress: created on the first
// call, below Feedback.
void showProgress(const char* text);

// The same four updates for the layers below, which know only StatusSink.
StatusSink& statusPanel();

// The label's handle; NullWindow before createStatusWindow.
plat::Hwnd statusLabel(StatusLabel which);
