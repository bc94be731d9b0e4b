// The status panel and message-box lines: the layout on the character grid,
// no escape sequence at all when standard error is not a terminal, and the
// real thing on a terminal under tmux.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/message_box.h"
#include "platform/terminal.h"
#include "platform/window.h"

namespace plat {
namespace {

// Positions and sizes are in the window's own units, not character cells. The expected texts below
// fit eight units to a column, rounded down: x 10 is column 1, 60 is column 7, 170 is column 21,
// and a right edge of 60 + 320 = 380 is column 47.
struct LabelSpec {
  const char* text;
  int x, y, width, height;
};

// The status window's labels, as the program creates them.
constexpr LabelSpec StatusLabels[] = {
    {"New version at http://example.invalid/torvane", 10, 10, 370, 20},
    {"Item:", 10, 40, 45, 20},
    {"", 60, 40, 320, 20},
    {"Cmd :", 10, 70, 45, 20},
    {"", 60, 70, 320, 20},
    {"Res :", 10, 100, 45, 20},
    {"", 60, 100, 100, 20},
    {"Old :", 170, 100, 45, 20},
    {"", 220, 100, 45, 20},
    {"Feedback to a@example.invalid or b@example.invalid", 10, 130, 370, 40},
};

// SetUp builds the window and its labels but does not show it. Each test calls showWindow itself,
// after whatever must be in place first.
class Panel : public ::testing::Test {
 protected:
  Hwnd window = NullWindow;
  // Same order as StatusLabels, so 2, 4, 6 and 8 are the value fields behind Item, Cmd, Res and
  // Old. A row inserted into the table shifts these indexes.
  std::vector<Hwnd> labels;
  void SetUp() override {
    ASSERT_TRUE(registerClass("PanelTestClass", &defWindowProc));
    window = createWindow("PanelTestClass", "Torvane");
    for (const LabelSpec& l : StatusLabels)
      labels.push_back(createLabel(window, l.text, l.x, l.y, l.width, l.height));
  }
  // Windows go before their classes. PanelOtherClass is registered by one test only, but is
  // dropped here so that it also goes when that test stops early.
  void TearDown() override {
    destroyWindow(window);
    unregisterClass("PanelTestClass");
    unregisterClass("PanelOtherClass");
  }
};

// The file name is cut after 40 characters, since its label spans columns 7 to 46. Rows carry no
// trailing blanks, and the last one has no newline.
TEST_F(Panel, LabelsSitAtTheirGridPositionsAndAreCutAtTheirRightEdge) {
  showWindow(window);
  setWindowText(window, "Searching 127.0.0.1");
  setWindowText(labels[2], "/pub/a-very-long-directory-name/with-a-long-file-name.txt");
  setWindowText(labels[4], "LIST /pub");
  setWindowText(labels[6], "226");
  setWindowText(labels[8], "150");
  EXPECT_EQ(panelText(),
            "Searching 127.0.0.1\n"
            " New version at http://example.invalid/torvane\n"
            " Item: /pub/a-very-long-directory-name/with-a-l\n"
            " Cmd : LIST /pub\n"
            " Res : 226           Old : 150\n"
            " Feedback to a@example.invalid or b@example.inv");
}

TEST_F(Panel, ControlBytesAreShownAsQuestionMarks) {
  showWindow(window);
  // Each control byte becomes exactly one question mark: BEL, DEL and tab give three in a row, CR
  // and LF two. The printable rest of an escape sequence stays as plain text.
  setWindowText(labels[2], "a\x1b[2Jb\x07\x7f\tc\r\nd");
  setWindowText(window, "T\x1b]0;owned\x07");
  std::string text = panelText();
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  EXPECT_NE(text.find(" Item: a?[2Jb???c??d\n"), std::string::npos) << text;
  // The title is the panel's first line, so everything before the first newline is compared.
  EXPECT_EQ(text.substr(0, text.find('\n')), "T?]0;owned?");
}

// Lines on standard error keep UTF-8 text but no byte that a terminal
// would obey: C0, DEL, C1 (raw or as UTF-8) and broken sequences.
TEST(TerminalSafe, KeepsTextAndShowsEveryControlByteAsAQuestionMark) {
  struct Case {
    std::string line;
    std::string shown;
  };
  const Case cases[] = {
      {"plain /pub/a b", "plain /pub/a b"},
      {"\x1b[2J\x07\x7f\t\r", "?[2J????"},
      {"m\xc3\xbasica \xe2\x82\xac \xf0\x9f\x93\x81", "m\xc3\xbasica \xe2\x82\xac \xf0\x9f\x93\x81"},
      {"csi\x9b""2J", "csi?2J"},             // an 8-bit CSI
      {"csi\xc2\x9b""2J", "csi??2J"},        // the same as a UTF-8 character
      {"nel\xc2\x85", "nel??"},
      {"cut\xc3", "cut?"},                   // a sequence the line ends inside
      {"overlong\xc0\xaf", "overlong??"},
      {"surrogate\xed\xa0\x80", "surrogate???"},
      {"latin1 caf\xe9", "latin1 caf?"},
  };
  for (const Case& c : cases) EXPECT_EQ(terminalSafe(c.line), c.shown) << c.line;
}

TEST_F(Panel, OnlyTheShownWindowIsDrawnAndLabelsAddedLaterJoinIt) {
  showWindow(window);
  ASSERT_TRUE(registerClass("PanelOtherClass", &defWindowProc));
  // This window is never passed to showWindow, so neither its title, its label nor a later title
  // change may reach the panel.
  Hwnd hidden = createWindow("PanelOtherClass", "hidden");
  createLabel(hidden, "not drawn", 10, 10, 100, 20);
  setWindowText(hidden, "still hidden");
  createLabel(window, "late", 10, 160, 80, 20);
  std::string text = panelText();
  destroyWindow(hidden);
  EXPECT_EQ(text.find("hidden"), std::string::npos);
  EXPECT_EQ(text.find("not drawn"), std::string::npos);
  // y 160 lies below the lowest label at 130, so the late label forms the last row.
  EXPECT_EQ(text.substr(text.rfind('\n') + 1), " late");
}

// Redirects standard error into a file for the life of the object.
class CapturedStderr {
 public:
  // Works on descriptor 2 itself, so output that bypasses stdio is caught too. The old descriptor
  // has to be duplicated before it is overwritten. mkstemp fills in the template, hence the path
  // is copied afterwards.
  CapturedStderr() {
    char tmpl[] = "/tmp/torvane-stderr-XXXXXX";
    int fd = ::mkstemp(tmpl);
    path_ = tmpl;
    saved_ = ::dup(2);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~CapturedStderr() {
    restore();
    std::filesystem::remove(path_);
  }
  // Ends the capture before reading, so whatever is written to standard error later is not in the
  // result.
  std::string text() {
    restore();
    std::ifstream in(path_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  // Runs from both text() and the destructor; -1 in saved_ turns the second call into a no-op.
  void restore() {
    if (saved_ < 0) return;
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }
  std::string path_;
  int saved_ = -1;
};

TEST_F(Panel, WithoutATerminalThereAreOnlyTheMessageLines) {
  // Starts before the window is shown and ends after finishTerminal, so an escape sequence from
  // drawing or from the final cleanup would show up in the text as well.
  CapturedStderr captured;
  showWindow(window);
  setWindowText(labels[2], "/pub/file");
  messageBox("CF_init error", "Error");
  messageBox("no Dir", "Configuration error");
  // A line break inside the message turns into a question mark too, which keeps every message box
  // on one line.
  messageBox("line\nbreak\x1b[0m", "Error");
  destroyWindow(window);
  finishTerminal();
  EXPECT_EQ(captured.text(),
            "Error: CF_init error\n"
            "Configuration error: no Dir\n"
            "Error: line?break?[0m\n");
}

// The panel on a real terminal: panel_demo under tmux, read back from the
// pane. tmux runs with its own socket and no configuration.
class TmuxPanel : public ::testing::Test {
 protected:
  // Stays empty when tmux is missing or no directory could be made; TearDown takes that as nothing
  // to clean up.
  std::filesystem::path dir;
  std::string socket;
  void SetUp() override {
    if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    char tmpl[] = "/tmp/torvane-tmux-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    socket = (dir / "sock").string();
  }
  void TearDown() override {
    if (dir.empty()) return;
    // The server goes first because its socket lies in the directory removed next, and the pane's
    // shell would otherwise sleep on.
    tmux("kill-server >/dev/null 2>&1");
    std::filesystem::remove_all(dir);
  }
  // The arguments pass through a shell and start with the tmux subcommand. Returns the status from
  // std::system, 0 for success.
  int tmux(const std::string& args) {
    return std::system(("tmux -S " + socket + " -f /dev/null " + args).c_str());
  }
  // Collects standard output only. A command that cannot be started gives an empty string, and the
  // exit status is dropped.
  std::string tmuxOutput(const std::string& args) {
    std::string command = "tmux -S " + socket + " -f /dev/null " + args;
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
      char buffer[4096];
      std::size_t n;
      while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
      ::pclose(p);
    }
    return out;
  }
};

TEST_F(TmuxPanel, ShowsTitleAndLabelsInPlaceAndLeavesTheTerminalClean) {
  // Handed to the demo as its argument; the test takes the appearance of this file as the sign
  // that the demo is through.
  std::filesystem::path done = dir / "done";
  // The shell keeps the pane open after the demo has ended.
  ASSERT_EQ(tmux("new-session -d -x 100 -y 20 '" PANEL_DEMO_BINARY " " + done.string() +
                 "; exec sleep 60'"),
            0);
  // The pane's 60 second sleep outlasts this 20 second limit, so the screen can still be read
  // after a slow run.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!std::filesystem::exists(done) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(std::filesystem::exists(done)) << "panel_demo did not finish";

  std::vector<std::string> lines;
  std::stringstream screen(tmuxOutput("capture-pane -p"));
  for (std::string line; std::getline(screen, line);) lines.push_back(line);
  // Guards the comparison below, which indexes eight rows.
  ASSERT_GE(lines.size(), 8u);
  const std::vector<std::string> expected = {
      "Error: No Async Handle",  // printed above the panel, which moved down
      "Searching 127.0.0.1",
      " New version at http://example.invalid/torvane",
      " Item: /pub/?[31mred/a-very-long-directory-name",
      " Cmd : LIST /pub/final",  // the last change before the end is on screen
      " Res : 226           Old : 150",
      " Feedback to a@example.invalid or b@example.inv",
      "",
  };
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[i], expected[i]) << "row " << i;
  // Cursor shown again, on the line after the panel.
  EXPECT_EQ(tmuxOutput("display -p '#{cursor_flag} #{cursor_x} #{cursor_y}'"), "1 0 7\n");
}

}  // namespace
}  // namespace plat
