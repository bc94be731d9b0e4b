// The status labels on a real platform window: their texts in creation
// order, and the update rules of Item, Cmd, Res and Old.
#include "app/status_window.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/terminal.h"
#include "platform/window.h"

namespace {

plat::LResult plainWindowProc(plat::Hwnd window, std::uint32_t message, plat::WParam wParam,
                              plat::LParam lParam) {
  return plat::defWindowProc(window, message, wParam, lParam);
}

// A fresh main window with the ten labels for every test.
class StatusWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    plat::registerClass("StatusWindowTestClass", plainWindowProc);  // taken after the first
    window_ = plat::createWindow("StatusWindowTestClass", "Torvane");
    ASSERT_NE(window_, plat::NullWindow);
    createStatusWindow(window_);
  }
  void TearDown() override { plat::destroyWindow(window_); }

  static std::string text(StatusLabel which) { return plat::windowText(statusLabel(which)); }

  plat::Hwnd window_ = plat::NullWindow;
};

TEST_F(StatusWindowTest, TenLabelsWithTheirInitialTexts) {
  const std::vector<std::pair<StatusLabel, std::string>> expected = {
      {StatusLabel::Notice, "New version at https://torvane.invalid/"},
      {StatusLabel::ItemCaption, "Item:"},
      {StatusLabel::ItemValue, ""},
      {StatusLabel::CmdCaption, "Cmd :"},
      {StatusLabel::CmdValue, ""},
      {StatusLabel::ResCaption, "Res :"},
      {StatusLabel::ResValue, ""},
      {StatusLabel::OldCaption, "Old :"},
      {StatusLabel::OldValue, ""},
      {StatusLabel::Feedback, "Feedback to help@tv.invalid or bugs@tv.invalid"},
  };
  std::vector<plat::Hwnd> seen;
  for (const auto& [which, initial] : expected) {
    const plat::Hwnd label = statusLabel(which);
    EXPECT_TRUE(plat::isWindow(label));
    EXPECT_EQ(text(which), initial);
    for (plat::Hwnd other : seen) EXPECT_NE(label, other);
    seen.push_back(label);
  }
}

// One panel row: texts placed at their columns, blanks between.
std::string row(std::initializer_list<std::pair<std::size_t, std::string>> placed) {
  std::string line;
  for (const auto& [column, text] : placed) {
    line.resize(column, ' ');
    line += text;
  }
  return line;
}

// The labels' pixel geometry as the panel lays it out (8 pixels a column,
// 30 a row, the title above): every label in its place, values cut at their
// label's right edge.
TEST_F(StatusWindowTest, PanelShowsTheLabelsInTheirPlaces) {
  plat::showWindow(window_);
  showReply("220");
  shiftReply();
  showCommand("USER anonymous");
  showReply("331");
  showItem(("/pub/" + std::string(100, 'x')).c_str());

  const std::string expected =
      "Torvane\n" +
      row({{1, "New version at https://torvane.invalid/"}}) + "\n" +
      // The Item value is 320 pixels: 40 columns from column 7.
      row({{1, "Item:"}, {7, "/pub/" + std::string(35, 'x')}}) + "\n" +
      row({{1, "Cmd :"}, {7, "USER anonymous"}}) + "\n" +
      row({{1, "Res :"}, {7, "331"}, {21, "Old :"}, {27, "220"}}) + "\n" +
      row({{1, "Feedback to help@tv.invalid or bugs@tv.invalid"}});
  EXPECT_EQ(plat::panelText(), expected);
}

struct UpdateCase {
  const char* name;
  std::function<void()> steps;
  std::string item, cmd, res, old;
};

class StatusUpdateTest : public StatusWindowTest,
                         public testing::WithParamInterface<UpdateCase> {};

TEST_P(StatusUpdateTest, LeavesTheFourValues) {
  GetParam().steps();
  EXPECT_EQ(text(StatusLabel::ItemValue), GetParam().item);
  EXPECT_EQ(text(StatusLabel::CmdValue), GetParam().cmd);
  EXPECT_EQ(text(StatusLabel::ResValue), GetParam().res);
  EXPECT_EQ(text(StatusLabel::OldValue), GetParam().old);
  // The fixed lines never change.
  EXPECT_EQ(text(StatusLabel::ItemCaption), "Item:");
  EXPECT_EQ(text(StatusLabel::OldCaption), "Old :");
}

const std::string LongPath = "/pub/" + std::string(600, 'x');

INSTANTIATE_TEST_SUITE_P(
    Rules, StatusUpdateTest,
    testing::Values(
        // The login's first step: greeting 220, USER sent, 331 back.
        UpdateCase{"UserAfterGreeting",
                   [] {
                     showReply("220");
                     shiftReply();
                     showCommand("USER anonymous");
                     showReply("331");
                   },
                   "", "USER anonymous", "331", "220"},
        // Res goes to five blanks, not to empty.
        UpdateCase{"ShiftBlanksRes",
                   [] {
                     showReply("226");
                     shiftReply();
                   },
                   "", "", "     ", "226"},
        UpdateCase{"ShiftMovesOnlyFourCharacters",
                   [] {
                     showReply("12345678");
                     shiftReply();
                   },
                   "", "", "     ", "1234"},
        // A blank Res moved on gives Old its first four blanks.
        UpdateCase{"SecondShiftMovesBlanks",
                   [] {
                     showReply("200");
                     shiftReply();
                     shiftReply();
                   },
                   "", "", "     ", "    "},
        UpdateCase{"ShiftOfEmptyRes", [] { shiftReply(); }, "", "", "     ", ""},
        UpdateCase{"EmptyItemAfterAPath",
                   [] {
                     showItem("/pub/a");
                     showItem("");
                   },
                   "", "", "", ""},
        // Stored whole; the label cuts it at its edge when drawn.
        UpdateCase{"LongPathKeptWhole", [] { showItem(LongPath.c_str()); }, LongPath, "", "", ""},
        UpdateCase{"ShorterCommandLeavesNoTail",
                   [] {
                     showCommand("LIST /pub/very/long/name");
                     showCommand("SYST");
                   },
                   "", "SYST", "", ""}),
    [](const testing::TestParamInfo<UpdateCase>& param) { return std::string(param.param.name); });

}  // namespace
