// Shows a window with the ten labels of the status window on the terminal,
// changes them while the message loop runs, prints a message-box line and
// ends as the program does. The panel test runs this under tmux and reads
// the screen. argv[1]: a file to create once the terminal has been finished.
#include <fcntl.h>
#include <unistd.h>

#include "platform/message_box.h"
#include "platform/terminal.h"
#include "platform/window.h"

namespace {

struct LabelSpec {
  const char* text;
  int x, y, width, height;
};

constexpr LabelSpec Labels[] = {
    {"New version at http://example.invalid/torvane", 10, 10, 370, 20},
    {"Item:", 10, 40, 45, 20},
    {"", 60, 40, 320, 20},
    {"Cmd :", 10, 70, 45, 20},
    {"", 60, 70, 320, 20},
    {"Res :", 10, 100, 45, 20},
    {"", 60, 100, 100, 20},
    {"Old :", 170, 100, 45, 20},
    {"", 220, 100, 45, 20},
    {"Feedback to a@example.invalid or b@example.invalid, and this is cut", 10, 130, 370, 40},
};
constexpr int ItemValue = 2, CmdValue = 4, ResValue = 6, OldValue = 8;
constexpr std::uintptr_t TickTimer = 1;
constexpr int TicksBeforeEnd = 5;

plat::Hwnd labels[std::size(Labels)];
int ticks = 0;

plat::LResult proc(plat::Hwnd w, std::uint32_t m, plat::WParam wp, plat::LParam lp) {
  switch (m) {
    case plat::WmTimer:
      if (++ticks == TicksBeforeEnd) {
        plat::setWindowText(labels[CmdValue], "LIST /pub/final");
        plat::destroyWindow(w);
      }
      return 0;
    case plat::WmDestroy:
      plat::postQuitMessage(0);
      return 0;
    default:
      return plat::defWindowProc(w, m, wp, lp);
  }
}

}  // namespace

int main(int argc, char** argv) {
  plat::registerClass("PanelDemoClass", proc);
  plat::Hwnd window = plat::createWindow("PanelDemoClass", "Torvane");
  for (std::size_t i = 0; i < std::size(Labels); ++i)
    labels[i] = plat::createLabel(window, Labels[i].text, Labels[i].x, Labels[i].y,
                                  Labels[i].width, Labels[i].height);
  plat::showWindow(window);
  plat::setWindowText(window, "Searching 127.0.0.1");
  // Wider than its label, and with an escape sequence a hostile server might send.
  plat::setWindowText(labels[ItemValue],
                      "/pub/\x1b[31mred/a-very-long-directory-name/with-a-file-name.txt");
  plat::setWindowText(labels[CmdValue], "LIST /pub");
  plat::setWindowText(labels[ResValue], "226");
  plat::setWindowText(labels[OldValue], "150");
  plat::messageBox("No Async Handle", "Error");
  plat::setTimer(window, TickTimer, 30);
  int code = plat::runMessageLoop();
  plat::finishTerminal();
  if (argc > 1) {
    int fd = ::open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
  }
  return code;
}
