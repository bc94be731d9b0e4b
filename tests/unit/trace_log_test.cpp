// The trace log as a file: its header, the indented entries, the restart at
// the size limit, and the silence when it cannot be written.
#include "output/trace_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>


namespace {

namespace fs = std::filesystem;

// Points the trace at a fresh directory and turns it off afterwards.
class TraceLogTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/trace_log_test.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    useTrace(TraceBasic | TraceProtocol, 80000, (dir_ / "TORVANE.DBG").string());
  }
  void TearDown() override {
    fs::remove_all(dir_);
    configureTrace(TraceSettings{});
  }

  void useTrace(int flags, long limit, const std::string& path) {
    trace_ = TraceSettings{flags, path, limit};
    configureTrace(trace_);
  }

  std::string header() const { return std::string("FILENAME :") + trace_.path + "\n\n"; }

  std::string contents() const {
    std::ifstream in(trace_.path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool exists() const { return fs::exists(trace_.path); }

  fs::path dir_;
  TraceSettings trace_;
};

TEST_F(TraceLogTest, EntriesAreIndentedUnderTheHeaderAndAnEmptyLine) {
  struct Case {
    const char* name;
    const char* text;
    const char* entry;
  };
  const Case cases[] = {
      {"plain", "Try to connect with: h (127.0.0.1)", "    Try to connect with: h (127.0.0.1)\n"},
      {"empty", "", "    \n"},
      // A command traced with its CR LF: an empty line follows the entry.
      {"command", "SYST\r\n", "    SYST\r\n\n"},
      // Only the first line of a multi-line text is indented.
      {"multiLine", "214-The following\r\n  USER PASS\r\n214 Done\r\n",
       "    214-The following\r\n  USER PASS\r\n214 Done\r\n\n"},
  };
  for (const Case& c : cases) {
    fs::remove(trace_.path);
    traceLine(c.text);
    EXPECT_EQ(contents(), header() + c.entry) << c.name;
  }
}

TEST_F(TraceLogTest, AppendsToAnExistingFileWithoutASecondHeader) {
  traceLine("one");
  traceLine("two");
  EXPECT_EQ(contents(), header() + "    one\n    two\n");

  // A file that some earlier run left, header or not, is continued.
  fs::remove(trace_.path);
  std::ofstream(trace_.path) << "older\n";
  traceLine("three");
  EXPECT_EQ(contents(), "older\n    three\n");
}

TEST_F(TraceLogTest, StartsAfreshOnceTheFileReachesTheLimit) {
  traceLine("first");
  const long size = static_cast<long>(contents().size());

  // One byte below the limit: the file grows past it by one entry.
  trace_.limit = size + 1;
  configureTrace(trace_);
  traceLine("second");
  EXPECT_EQ(contents(), header() + "    first\n    second\n");

  // Exactly at the limit: removed before the next line.
  trace_.limit = static_cast<long>(contents().size());
  configureTrace(trace_);
  traceLine("third");
  EXPECT_EQ(contents(), header() + "    third\n");
}

TEST_F(TraceLogTest, ZeroLimitKeepsOnlyTheNewestEntry) {
  trace_.limit = 0;
  configureTrace(trace_);
  traceLine("a");
  traceLine("b");
  traceLine("c");
  EXPECT_EQ(contents(), header() + "    c\n");
}

TEST_F(TraceLogTest, NewFileIsWritableByItsOwner) {
  traceLine("x");
  struct stat status {};
  ASSERT_EQ(::stat(trace_.path.c_str(), &status), 0);
  EXPECT_NE(status.st_mode & S_IWUSR, 0u);
}

TEST_F(TraceLogTest, MissingDirectoryLosesLinesSilently) {
  useTrace(TraceBasic, 80000, (dir_ / "absent" / "TORVANE.DBG").string());
  traceLine("lost");
  tracef(TraceBasic, "lost %d", 2);
  EXPECT_FALSE(exists());
  EXPECT_FALSE(fs::exists(dir_ / "absent"));
}

TEST_F(TraceLogTest, TracefWritesOnlyWhenItsFlagIsOn) {
  trace_.flags = 0;
  configureTrace(trace_);
  tracef(TraceBasic, "bind error: %d", 98);
  EXPECT_FALSE(exists()) << "Trace 0 must create nothing";

  // Bits outside the five categories select nothing.
  trace_.flags = 4 | 64 | 128;
  configureTrace(trace_);
  tracef(TraceBasic, "x");
  tracef(TraceProtocol, "x");
  tracef(TraceBuffers, "x");
  tracef(TraceSockets, "x");
  tracef(TraceRetries, "x");
  EXPECT_FALSE(exists());

  trace_.flags = TraceSockets;
  configureTrace(trace_);
  EXPECT_TRUE(traceOn(TraceSockets));
  EXPECT_FALSE(traceOn(TraceBasic));
  tracef(TraceBasic, "not this");
  tracef(TraceSockets, "[%.4hx] Closing for recv 0", static_cast<unsigned short>(0x1f));
  EXPECT_EQ(contents(), header() + "    [001f] Closing for recv 0\n");
}

TEST_F(TraceLogTest, FormattedTextsAreCutToTheFormatArea) {
  const std::string longText(3 * FormatSize, 'z');
  char out[FormatSize];
  formatText(out, "425 on %s", longText.c_str());
  EXPECT_EQ(std::string(out), "425 on " + std::string(FormatSize - 1 - 7, 'z'));

  tracef(TraceBasic, "%s", longText.c_str());
  EXPECT_EQ(contents(), header() + "    " + std::string(FormatSize - 1, 'z') + "\n");
}

}  // namespace
