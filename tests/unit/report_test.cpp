// The report file on disk: its place, header, fixed columns and end marker.
#include "output/report.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "output/listing_record.h"
#include "tree/remote_tree.h"

namespace {

class ReportFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/torvane-report-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    reportDir_ = dir_;
    tree_.nextDirectory();
  }
  void TearDown() override {
    closeReport();
    std::filesystem::remove_all(dir_);
  }

  void open() {
    openReport(ReportHeader{reportDir_, host_, "ftp.example.test", "127.0.0.1", user_, system_});
  }
  std::string reportPath() const { return dir_ + "/RIVAZ/ftp.example.test"; }
  std::string contents() const {
    std::ifstream in(reportPath(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // A file's record; `path` stays valid as long as the caller's text.
  static ListingRecord file(const char* date, const char* time, std::uint64_t size, std::string_view path) {
    ListingRecord r;
    r.path = path;
    r.type = RecordType::File;
    r.size = size;
    r.dateText = date;
    r.timeText = time;
    return r;
  }

  static constexpr const char* Header =
      "Directory at: ftp.example.test (127.0.0.1) like user: anonymous System: Unix\r\n\r\n";

  std::string dir_;
  std::string reportDir_;
  std::string host_ = "ftp.example.test";
  std::string user_ = "anonymous";
  std::string system_ = "Unix";
  RemoteTree tree_;
};

TEST_F(ReportFixture, EmptyRootGivesHeaderAndEndMarkerInCrLf) {
  open();
  ASSERT_NE(reportHandle, -1);
  writeReportEnd();
  EXPECT_EQ(contents(), std::string(Header) + "*** END WRITE DIRECTORY WITH NO ERROR ***\r\n");
  closeReport();
  EXPECT_EQ(reportHandle, -1);
}

TEST_F(ReportFixture, HeaderNamesTheDetectedKind) {
  system_ = "Windows NT";
  user_ = "reader";
  open();
  EXPECT_EQ(contents(), "Directory at: ftp.example.test (127.0.0.1) like user: reader System: Windows NT\r\n\r\n");
}

TEST_F(ReportFixture, EntryColumnsAreRightAlignedAndNeverCut) {
  struct Case {
    const char* date;
    const char* time;
    bool directory;
    std::uint64_t size;
    const char* line;
  };
  const Case cases[] = {
      // The worked example's two lines.
      {"11/08/1996", "  :  ", true, 0, "11/08/1996   :          <DIR> /x"},
      {"01/15/1997", "12:34", false, 12345, "01/15/1997 12:34        12345 /x"},
      // Short texts are right-aligned.
      {"//96", "1:2", false, 0, "      //96   1:2            0 /x"},
      // Sizes beyond 31 and 32 bits come out as unsigned decimals.
      {"01/01/2026", "00:00", false, 2147483648ULL, "01/01/2026 00:00   2147483648 /x"},
      {"01/01/2026", "00:00", false, 5368709120ULL, "01/01/2026 00:00   5368709120 /x"},
      // A size wider than its column widens the line.
      {"01/01/2026", "00:00", false, 18446744073709551615ULL, "01/01/2026 00:00 18446744073709551615 /x"},
      // Empty texts still take their columns.
      {"", "", false, 1, "                            1 /x"},
  };
  open();
  std::string expected = Header;
  for (const Case& c : cases) {
    ListingRecord r = file(c.date, c.time, c.size, "/x");
    if (c.directory) {
      r.type = RecordType::Directory;
      r.size = 0;
    }
    writeReportEntry(r);
    expected += std::string(c.line) + "\r\n";
  }
  EXPECT_EQ(contents(), expected);
}

TEST_F(ReportFixture, LongPathsAreWrittenWhole) {
  open();
  std::string path;
  for (int level = 0; level < 12; ++level) {
    RemoteDir* d = tree_.addDirectory();
    const std::string part(250, static_cast<char>('a' + level));
    std::strcpy(d->name, part.c_str());
    path += "/" + part;
    tree_.nextDirectory();
  }
  RemoteFile* end = tree_.addFile();
  std::strcpy(end->name, "end");
  std::string built;
  fullPath(end, built);
  writeReportEntry(file("01/01/2026", "00:00", 1, built));
  writeReportEntry(file("01/01/2026", "00:00", 2, "/caller/path"));
  EXPECT_EQ(contents(), std::string(Header) + "01/01/2026 00:00            1 " + path + "/end\r\n" +
                            "01/01/2026 00:00            2 /caller/path\r\n");
}

TEST_F(ReportFixture, SecondRunReplacesTheFirst) {
  open();
  writeReportEntry(file("01/01/2026", "00:00", 1, "/first-run-only"));
  writeReportEnd();
  closeReport();
  open();
  writeReportEnd();
  EXPECT_EQ(contents(), std::string(Header) + "*** END WRITE DIRECTORY WITH NO ERROR ***\r\n");
}

TEST_F(ReportFixture, FolderThatCannotBeMadeLeavesNoReportAndNoMessage) {
  // A regular file where the output folder should be.
  const std::string blocker = dir_ + "/not-a-folder";
  std::ofstream(blocker) << "x";
  reportDir_ = blocker;
  testing::internal::CaptureStderr();
  open();
  writeReportEntry(file("01/01/2026", "00:00", 1, "/f"));
  writeReportEnd();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(reportHandle, -1);
  EXPECT_FALSE(std::filesystem::exists(blocker + "/RIVAZ"));
}

TEST_F(ReportFixture, PathTooLongIsToldAndLeavesNoReport) {
  const std::string host(300, 'h');
  host_ = host;
  testing::internal::CaptureStderr();
  open();
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("Error"), std::string::npos) << said;
  EXPECT_NE(said.find("Report path too long: " + dir_ + "/RIVAZ/" + host), std::string::npos) << said;
  EXPECT_EQ(reportHandle, -1);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/RIVAZ"));
}

// A path of `length` bytes whose names are all short.
std::string pathOfLength(std::size_t length) {
  std::string path;
  while (path.size() < length) path += (path.size() % 200 == 0) ? '/' : 'a';
  return path;
}

TEST(ReportPath, LimitsAreTheSystemsOwn) {
  struct Case {
    std::string path;
    bool tooLong;
  };
  const Case cases[] = {
      {"/out/RIVAZ/" + std::string(NAME_MAX, 'h'), false},     // the longest name
      {"/out/RIVAZ/" + std::string(NAME_MAX + 1, 'h'), true},  // one byte more
      {std::string(NAME_MAX + 1, 'd') + "/RIVAZ/h", true},     // in the folder part too
      {pathOfLength(PATH_MAX - 1), false},                     // fits with its NUL
      {pathOfLength(PATH_MAX), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.size());
    EXPECT_EQ(reportPathTooLong(c.path), c.tooLong);
  }
}

}  // namespace
