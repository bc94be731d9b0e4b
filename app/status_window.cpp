#include "app/status_window.h"

#include <array>
#include <cstddef>
#include <string_view>

#include "platform/window.h"

namespace {

constexpr std::size_t BlankLength = 255;
constexpr std::size_t ReplyBlankLength = 5;
// Res is read into room for five bytes: four characters and the NUL.
constexpr std::size_t ShiftedReplySize = 5;

constexpr std::array<char, BlankLength + 1> makeBlanks() {
  std::array<char, BlankLength + 1> text{};
  for (std::size_t i = 0; i < BlankLength; ++i) text[i] = ' ';
  return text;
}
constexpr std::array<char, BlankLength + 1> BlankText = makeBlanks();
constexpr std::string_view Blanks{BlankText.data(), BlankLength};
constexpr std::string_view ReplyBlanks = Blanks.substr(0, ReplyBlankLength);

struct LabelLayout {
  const char* text;
  int x, y, width, height;
};

// Creation order is display order; the indices below name the value labels.
constexpr LabelLayout LabelLayouts[] = {
    {NoticeText, 10, 10, 370, 20},
    {"Item:", 10, 40, 45, 20},
    {"", 60, 40, 320, 20},
    {"Cmd :", 10, 70, 45, 20},
    {"", 60, 70, 320, 20},
    {"Res :", 10, 100, 45, 20},
    {"", 60, 100, 100, 20},
    {"Old :", 170, 100, 45, 20},
    {"", 220, 100, 45, 20},
    {FeedbackText, 10, 130, 370, 40},
};
constexpr std::size_t LabelCount = std::size(LabelLayouts);
static_assert(LabelCount == static_cast<std::size_t>(StatusLabel::Feedback) + 1);

constexpr std::size_t indexOf(StatusLabel which) { return static_cast<std::size_t>(which); }
constexpr std::size_t ItemValue = indexOf(StatusLabel::ItemValue);
constexpr std::size_t CmdValue = indexOf(StatusLabel::CmdValue);
constexpr std::size_t ResValue = indexOf(StatusLabel::ResValue);
constexpr std::size_t OldValue = indexOf(StatusLabel::OldValue);

// The label handles of the one main window; written once by
// createStatusWindow, and all NullWindow (so every update a no-op) before.
std::array<plat::Hwnd, LabelCount> labels{};

void showThroughBlanks(plat::Hwnd label, const char* text) {
  plat::setWindowText(label, Blanks);
  plat::setWindowText(label, text != nullptr ? text : "");
}

}  // namespace

namespace {

// Wide enough for the whole line; the terminal cuts it at its edge.
constexpr LabelLayout ProgressLayout = {"", 10, 160, 960, 20};
plat::Hwnd mainWindowOfLabels = plat::NullWindow;
plat::Hwnd progressLabel = plat::NullWindow;

}  // namespace

void createStatusWindow(plat::Hwnd mainWindow) {
  // The platform's labels carry no font and are visible with their window,
  // so creation is the whole of it; failures are not looked at.
  mainWindowOfLabels = mainWindow;
  for (std::size_t i = 0; i < LabelCount; ++i) {
    const LabelLayout& layout = LabelLayouts[i];
    labels[i] = plat::createLabel(mainWindow, layout.text, layout.x, layout.y, layout.width, layout.height);
  }
}


void showProgress(const char* text) {
  if (progressLabel == plat::NullWindow && mainWindowOfLabels != plat::NullWindow) {
    const LabelLayout& l = ProgressLayout;
    progressLabel = plat::createLabel(mainWindowOfLabels, l.text, l.x, l.y, l.width, l.height);
  }
  if (progressLabel != plat::NullWindow) showThroughBlanks(progressLabel, text);
}

void showItem(const char* text) { showThroughBlanks(labels[ItemValue], text); }

void showCommand(const char* text) { showThroughBlanks(labels[CmdValue], text); }

void showReply(const char* text) {
  plat::setWindowText(labels[ResValue], text != nullptr ? text : "");
}

void shiftReply() {
  char previous[ShiftedReplySize] = {};
  plat::getWindowText(labels[ResValue], previous, sizeof previous);
  plat::setWindowText(labels[OldValue], ReplyBlanks);
  plat::setWindowText(labels[OldValue], previous);
  plat::setWindowText(labels[ResValue], ReplyBlanks);
}

namespace {

class StatusPanel final : public StatusSink {
 public:
  void showItem(const char* text) override { ::showItem(text); }
  void showCommand(const char* text) override { ::showCommand(text); }
  void showReply(const char* text) override { ::showReply(text); }
  void shiftReply() override { ::shiftReply(); }
  void showTitle(const char* text) override { setStatusTitle(text); }
};

constexpr const char* PanelClass = "QuobrintClass";
// The panel's own window; null when there is none.
plat::Hwnd panelWindow = plat::NullWindow;

// The window is drawn, never told anything: every event of the run reaches
// its owner as a call of its own.
plat::LResult panelProc(plat::Hwnd window, std::uint32_t message, plat::WParam wParam, plat::LParam lParam) {
  return plat::defWindowProc(window, message, wParam, lParam);
}

}  // namespace

bool openStatusPanel(const char* title) {
  plat::registerClass(PanelClass, panelProc);
  panelWindow = plat::createWindow(PanelClass, title);
  if (panelWindow == plat::NullWindow) return false;
  createStatusWindow(panelWindow);
  return true;
}

void showStatusPanel() {
  if (panelWindow != plat::NullWindow) plat::showWindow(panelWindow);
}

void setStatusTitle(const char* text) {
  if (panelWindow != plat::NullWindow) plat::setWindowText(panelWindow, text);
}

void closeStatusPanel() {
  if (panelWindow != plat::NullWindow && plat::isWindow(panelWindow)) plat::destroyWindow(panelWindow);
  panelWindow = plat::NullWindow;
}

StatusSink& statusPanel() {
  static StatusPanel panel;
  return panel;
}

plat::Hwnd statusLabel(StatusLabel which) { return labels[indexOf(which)]; }
