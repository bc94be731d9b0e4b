// The comparison of two reports on the disk: the lines it reads, the
// directories it matches (also when one run met them in another order), and
// the earlier reports it will not compare with.
#include "output/changes_writer.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Each row is one raw report line with the columns expected from it. In rows that are no entry the
// three texts are mere filling and are not compared.
TEST(ReportEntry, ColumnsOfEveryKindOfLine) {
  struct Case {
    std::string line;
    bool entry;
    const char* size;
    const char* path;
    const char* target;
  };
  const Case cases[] = {
      {"06/15/2021 10:20        12345 /pub/README", true, "12345", "/pub/README", ""},
      {"06/15/2021   :          <DIR> /pub/with blank", true, "<DIR>", "/pub/with blank", ""},
      // A size beyond its twelve columns pushes the path along.
      {"06/15/2021 10:20 1234567890123456 /big", true, "1234567890123456", "/big", ""},
      {"06/15/2021 10:20           11 /pub/latest -> docs", true, "11", "/pub/latest", "docs"},
      // A directory's name may hold the arrow: only a link has a target.
      {"06/15/2021 10:20        <DIR> /a -> b", true, "<DIR>", "/a -> b", ""},
      {"                            0 /nodate", true, "0", "/nodate", ""},
      {"Directory at: h (127.0.0.1) like user: u System: Unix", false, "", "", ""},
      {"", false, "", "", ""},
      {"*** END WRITE DIRECTORY WITH NO ERROR ***", false, "", "", ""},
  };
  for (const Case& c : cases) {
    // Fresh for each row, so that a column left over from the line before cannot satisfy a check.
    ReportEntry e;
    // Fatal on purpose of order: if the line is taken for the wrong kind, comparing its columns
    // would tell nothing more.
    ASSERT_EQ(readReportEntry(c.line, e), c.entry) << c.line;
    if (!c.entry) continue;
    EXPECT_EQ(e.size, c.size) << c.line;
    EXPECT_EQ(e.path, c.path) << c.line;
    EXPECT_EQ(e.target, c.target) << c.line;
  }
}

// Gives each test a folder of its own. report() writes the inputs there, the test calls
// writeChanges() on them, and records() reads the result back from changesPath() in a short form.
class ChangesFixture : public testing::Test {
 protected:
  void SetUp() override {
    // An array rather than a pointer to a literal, because mkdtemp writes the final name into it.
    char pattern[] = "/tmp/changes_test.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A report with the header, these entry lines (size and path), and the
  // end marker when `complete`.
  std::string report(const std::string& name, const std::vector<std::string>& entries, bool complete = true,
                     const std::string& headerEnd = "") {
    const std::string path = (dir_ / name).string();
    std::ofstream out(path, std::ios::binary);
    // headerEnd extends the first line, which is where a test puts " Path: /pub" to give the
    // report a starting path.
    out << "Directory at: h (127.0.0.1) like user: u System: Unix" << headerEnd << "\r\n\r\n";
    // Date and time are the same for each entry, so tests differ only in size and path. Callers
    // pad the size to its twelve columns themselves, as in "       <DIR>".
    for (const std::string& e : entries) out << "06/15/2021 10:20 " << e << "\r\n";
    if (complete) out << "*** END WRITE DIRECTORY WITH NO ERROR ***\r\n";
    return path;
  }
  std::string changesPath() const { return (dir_ / "h.changes.jsonl").string(); }

  // "change path" for each record.
  std::vector<std::string> records() const {
    std::ifstream in(changesPath());
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
      // 10 and 8 are the lengths of the searched texts, so c and p point at the first character of
      // the value. The value ends at the next quote, so paths used in these tests must not need
      // escaping.
      const std::size_t c = line.find("\"change\":\"") + 10;
      const std::size_t p = line.find("\"path\":\"") + 8;
      out.push_back(line.substr(c, line.find('"', c) - c) + " " + line.substr(p, line.find('"', p) - p));
    }
    return out;
  }

  fs::path dir_;
};

// /b vanishes and /n appears between directories that stay, and /a and /c must still be paired.
// /a/x and /c/q are equal on both sides and give no record, while /a/y goes from 2 to 5.
TEST_F(ChangesFixture, DirectoriesAreMatchedWhateverComesBetween) {
  const std::string earlier = report("h.previous", {
      "       <DIR> /a", "       <DIR> /b", "       <DIR> /c",
      "           1 /a/x", "           2 /a/y",
      "           3 /b/z",  // /b goes
      "           4 /c/q",
  });
  const std::string current = report("h", {
      "       <DIR> /a", "       <DIR> /c", "       <DIR> /n",
      "           1 /a/x", "           5 /a/y", "           6 /a/w",
      "           4 /c/q",
      "           7 /n/new",  // /n comes
  });
  const ChangesOutcome outcome = writeChanges(earlier, current, changesPath());
  ASSERT_TRUE(outcome.written) << outcome.reason << outcome.error;
  EXPECT_EQ(outcome.comparedWith, earlier);
  // The order is checked too: changes among the top directories first, then those inside /a, /b
  // and /n.
  EXPECT_EQ(records(), (std::vector<std::string>{"removed /b", "added /n", "added /a/w", "changed /a/y",
                                                 "removed /b/z", "added /n/new"}));
  // Directories count like files: /n, /a/w and /n/new make 3 added, /b and /b/z make 2 removed.
  EXPECT_EQ(outcome.counts.added, 3u);
  EXPECT_EQ(outcome.counts.removed, 2u);
  EXPECT_EQ(outcome.counts.changed, 1u);
}

// A server that listed in another order: each directory still meets its
// partner, and nothing is told as added and removed.
TEST_F(ChangesFixture, DirectoriesInAnotherOrderStillMeet) {
  const std::string earlier = report("h.previous", {
      "       <DIR> /a", "       <DIR> /b", "           1 /a/x", "           2 /b/y"});
  const std::string current = report("h", {
      "       <DIR> /b", "       <DIR> /a", "           2 /b/y", "           9 /a/x"});
  const ChangesOutcome outcome = writeChanges(earlier, current, changesPath());
  ASSERT_TRUE(outcome.written) << outcome.reason;
  // Only /a/x differs in size, 1 against 9. Pairing directories by position would set /a against
  // /b and report their files as removed and added.
  EXPECT_EQ(records(), (std::vector<std::string>{"changed /a/x"}));
}

// A refusal is told through `reason` with `error` left empty, and it must also clear away a
// changes file from before.
TEST_F(ChangesFixture, NoneWithoutACompleteEarlierInventoryOfTheSamePath) {
  const std::string current = report("h", {"           1 /pub/x"}, true, " Path: /pub");
  struct Case {
    const char* name;
    std::string earlier;
    std::string reason;
  };
  // Each row spoils one thing: no file, no end marker under the same Path, or a complete report
  // whose header names no Path, which counts as /. The reports are written while the table is
  // built.
  const Case cases[] = {
      {"missing", (dir_ / "none").string(), "there is no earlier inventory to compare with"},
      {"cut", report("cut", {"           1 /pub/x"}, false, " Path: /pub"),
       "the earlier report " + (dir_ / "cut").string() + " is no complete inventory"},
      {"otherPath", report("whole", {"           1 /x"}),
       "the earlier inventory " + (dir_ / "whole").string() + " is of Path /, this one of /pub"},
  };
  // A stale file is planted anew for each case, and its stream is closed before writeChanges()
  // runs, so its absence afterwards shows that this call removed it.
  for (const Case& c : cases) {
    { std::ofstream(changesPath()) << "stale\n"; }
    const ChangesOutcome outcome = writeChanges(c.earlier, current, changesPath());
    EXPECT_FALSE(outcome.written) << c.name;
    EXPECT_EQ(outcome.reason, c.reason) << c.name;
    EXPECT_EQ(outcome.error, "") << c.name;
    EXPECT_FALSE(fs::exists(changesPath())) << c.name << ": a stale file passes for this run's";
  }
}

}  // namespace
