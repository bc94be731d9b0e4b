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

#include "app/settings.h"
#include "ftp/client.h"
#include "tree/remote_tree.h"

namespace {

template <std::size_t N>
void put(char (&area)[N], const std::string& text) {
  ASSERT_LT(text.size(), N);
  std::memcpy(area, text.c_str(), text.size() + 1);
}

class ReportFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = Config;
    char pattern[] = "/tmp/torvane-report-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    client_ = std::make_unique<FtpClient>();
    put(client_->resolver.hostName, "ftp.example.test");
    put(client_->resolver.addressText, "127.0.0.1");
    put(client_->user, "anonymous");
    client_->serverKind = KindUnix;
    put(Config.dir, dir_);
    put(Config.host, "ftp.example.test");
    tree_.nextDirectory();
  }
  void TearDown() override {
    closeReport();
    Config = saved_;
    std::filesystem::remove_all(dir_);
  }

  std::string reportPath() const { return dir_ + "/RIVAZ/ftp.example.test"; }
  std::string contents() const {
    std::ifstream in(reportPath(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  RemoteFile* file(const char* date, const char* time, std::uint64_t size, const std::string& name) {
    RemoteFile* f = tree_.addFile();
    std::strcpy(f->dateText, date);
    std::strcpy(f->timeText, time);
    f->size = size;
    EXPECT_LT(name.size(), NameSize);
    std::strcpy(f->name, name.c_str());
    return f;
  }

  static constexpr const char* Header =
      "Directory at: ftp.example.test (127.0.0.1) like user: anonymous System: Unix\r\n\r\n";

  Settings saved_{};
  std::string dir_;
  std::unique_ptr<FtpClient> client_;
  RemoteTree tree_;
};

TEST_F(ReportFixture, EmptyRootGivesHeaderAndEndMarkerInCrLf) {
  openReport(*client_);
  ASSERT_NE(reportHandle, -1);
  writeReportEnd();
  EXPECT_EQ(contents(), std::string(Header) + "*** END WRITE DIRECTORY WITH NO ERROR ***\r\n");
  closeReport();
  EXPECT_EQ(reportHandle, -1);
}

TEST_F(ReportFixture, HeaderNamesTheDetectedKind) {
  client_->serverKind = KindWindowsNT;
  put(client_->user, "reader");
  openReport(*client_);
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
  openReport(*client_);
  std::string expected = Header;
  for (const Case& c : cases) {
    if (c.directory) {
      RemoteDir* d = tree_.addDirectory();
      std::strcpy(d->dateText, c.date);
      std::strcpy(d->timeText, c.time);
      std::strcpy(d->name, "x");
      writeReportEntry(*d);
    } else {
      writeReportEntry(*file(c.date, c.time, c.size, "x"));
    }
    expected += std::string(c.line) + "\r\n";
  }
  EXPECT_EQ(contents(), expected);
}

TEST_F(ReportFixture, LongPathsAreWrittenWhole) {
  openReport(*client_);
  std::string path;
  for (int level = 0; level < 12; ++level) {
    RemoteDir* d = tree_.addDirectory();
    const std::string part(250, static_cast<char>('a' + level));
    std::strcpy(d->name, part.c_str());
    path += "/" + part;
    tree_.nextDirectory();
  }
  writeReportEntry(*file("01/01/2026", "00:00", 1, "end"));
  writeReportEntry(*file("01/01/2026", "00:00", 2, "given"), "/caller/path");
  EXPECT_EQ(contents(), std::string(Header) + "01/01/2026 00:00            1 " + path + "/end\r\n" +
                            "01/01/2026 00:00            2 /caller/path\r\n");
}

TEST_F(ReportFixture, SecondRunReplacesTheFirst) {
  openReport(*client_);
  writeReportEntry(*file("01/01/2026", "00:00", 1, "first-run-only"));
  writeReportEnd();
  closeReport();
  openReport(*client_);
  writeReportEnd();
  EXPECT_EQ(contents(), std::string(Header) + "*** END WRITE DIRECTORY WITH NO ERROR ***\r\n");
}

TEST_F(ReportFixture, FolderThatCannotBeMadeLeavesNoReportAndNoMessage) {
  // A regular file where the output folder should be.
  const std::string blocker = dir_ + "/not-a-folder";
  std::ofstream(blocker) << "x";
  put(Config.dir, blocker);
  testing::internal::CaptureStderr();
  openReport(*client_);
  writeReportEntry(*file("01/01/2026", "00:00", 1, "f"));
  writeReportEnd();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(reportHandle, -1);
  EXPECT_FALSE(std::filesystem::exists(blocker + "/RIVAZ"));
}

TEST_F(ReportFixture, PathTooLongIsToldAndLeavesNoReport) {
  const std::string host(300, 'h');
  testing::internal::CaptureStderr();
  openReportAt(dir_, host, *client_);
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
