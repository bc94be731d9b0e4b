// The report file on disk: its place, header, fixed columns and end marker;
// the start-up checks, the lock, the previous generation, and every way a
// write can fail.
#include "output/report.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "output/listing_record.h"
#include "platform/files.h"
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
    report_.close();
    std::filesystem::remove_all(dir_);
  }

  void open() {
    report_.open(ReportHeader{reportDir_, host_, "ftp.example.test", "127.0.0.1", user_, system_});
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

  // Matches the fixture's default members; the blank line that closes the header is part of it.
  static constexpr const char* Header =
      "Directory at: ftp.example.test (127.0.0.1) like user: anonymous System: Unix\r\n\r\n";

  std::string dir_;
  std::string reportDir_;
  std::string host_ = "ftp.example.test";
  std::string user_ = "anonymous";
  std::string system_ = "Unix";
  RemoteTree tree_;
  Report report_;
};

TEST_F(ReportFixture, EmptyRootGivesHeaderAndEndMarkerInCrLf) {
  open();
  ASSERT_TRUE(report_.isOpen());
  report_.writeEnd();
  EXPECT_EQ(contents(), std::string(Header) + "*** END WRITE DIRECTORY WITH NO ERROR ***\r\n");
  report_.close();
  EXPECT_FALSE(report_.isOpen());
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
    report_.writeEntry(r);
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
    d->name = part;
    path += "/" + part;
    tree_.nextDirectory();
  }
  RemoteFile* end = tree_.addFile();
  end->name = "end";
  std::string built;
  fullPath(end, built);
  report_.writeEntry(file("01/01/2026", "00:00", 1, built));
  report_.writeEntry(file("01/01/2026", "00:00", 2, "/caller/path"));
  EXPECT_EQ(contents(), std::string(Header) + "01/01/2026 00:00            1 " + path + "/end\r\n" +
                            "01/01/2026 00:00            2 /caller/path\r\n");
}

TEST_F(ReportFixture, SecondRunReplacesTheFirst) {
  open();
  report_.writeEntry(file("01/01/2026", "00:00", 1, "/first-run-only"));
  report_.writeEnd();
  report_.close();
  open();
  report_.writeEnd();
  EXPECT_EQ(contents(), std::string(Header) + "*** END WRITE DIRECTORY WITH NO ERROR ***\r\n");
}

TEST_F(ReportFixture, FolderThatCannotBeMadeIsAnErrorAndWritesNothing) {
  // A regular file where the output folder should be.
  const std::string blocker = dir_ + "/not-a-folder";
  std::ofstream(blocker) << "x";
  reportDir_ = blocker;
  testing::internal::CaptureStderr();
  open();
  report_.writeEntry(file("01/01/2026", "00:00", 1, "/f"));
  report_.writeEnd();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: cannot use Dir " + blocker + ": Not a directory\n");
  EXPECT_TRUE(report_.failed());
  EXPECT_FALSE(report_.isOpen());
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
  EXPECT_FALSE(report_.isOpen());
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/RIVAZ"));
}

// A path of `length` bytes whose names are all short.
std::string pathOfLength(std::size_t length) {
  // A slash goes in at positions 0, 200, 400 and so on, which makes names of at most 199 bytes.
  // Only the total length can then exceed a limit.
  std::string path;
  while (path.size() < length) path += (path.size() % 200 == 0) ? '/' : 'a';
  return path;
}

TEST(ReportPath, LimitsAreTheSystemsOwn) {
  struct Case {
    std::string path;
    bool tooLong;
  };
  // On Linux NAME_MAX is 255 and PATH_MAX is 4096 with the closing NUL counted. A path of 4095
  // bytes therefore fits and one of 4096 does not, and a single name of 256 bytes is too long
  // wherever it stands.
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


// --- the report's files: start-up checks, lock, previous generation, failures

namespace fs = std::filesystem;

// Scripted answers of the write and fsync seam. Each write takes the next
// step; with no step left, or a step of 0 errors and no limit, the real call.
struct WriteStep {
  int error = 0;              // fail with this errno
  std::size_t limit = 0;      // else write at most this many bytes (0: all)
};
// The replacement calls are free functions, so their script and counters live at namespace level
// and SetUp resets them before each test.
std::vector<WriteStep> writeSteps;
int fsyncFailsAtCall = 0;  // 0: never; n: the n-th fsync fails with EIO
int fsyncCalls = 0;
int failuresTold = 0;

ssize_t scriptedWrite(int fd, const void* bytes, std::size_t size) {
  if (writeSteps.empty()) return ::write(fd, bytes, size);
  const WriteStep step = writeSteps.front();
  // The step is used up before it is answered, so the writer's next attempt meets the next step.
  // With {0, 7} and {ENOSPC, 0}, 7 bytes get in, the following call fails, and later calls are
  // real again.
  writeSteps.erase(writeSteps.begin());
  if (step.error != 0) {
    errno = step.error;
    return -1;
  }
  return ::write(fd, bytes, step.limit == 0 ? size : std::min(size, step.limit));
}

int scriptedFsync(int fd) {
  // The counter is raised before the comparison: the first call is number 1, and a setting of 0
  // cannot match.
  if (++fsyncCalls == fsyncFailsAtCall) {
    errno = EIO;
    return -1;
  }
  return ::fsync(fd);
}

void countFailure() { ++failuresTold; }

// chattr works for root on the file systems that keep the flag (ext4, xfs).
bool setImmutable(const std::string& path, bool on) {
  const std::string command = std::string("chattr ") + (on ? "+i" : "-i") + " '" + path + "' 2>/dev/null";
  // The result is false both without root rights and when chattr fails, so callers can skip the
  // test in either case.
  return ::geteuid() == 0 && std::system(command.c_str()) == 0;
}

class ReportFileFixture : public ReportFixture {
 protected:
  void SetUp() override {
    ReportFixture::SetUp();
    writeSteps.clear();
    fsyncFailsAtCall = 0;
    fsyncCalls = 0;
    failuresTold = 0;
    report_.setFailureHook(countFailure);
  }
  void TearDown() override {
    report_.setFailureHook(nullptr);
    for (const std::string& p : immutable_) setImmutable(p, false);
    ReportFixture::TearDown();
  }
  plat::FileCalls scripted() const {
    plat::FileCalls calls = plat::systemFileCalls();
    calls.write = scriptedWrite;
    calls.fsync = scriptedFsync;
    return calls;
  }
  bool makeImmutable(const std::string& path) {
    if (!setImmutable(path, true)) return false;
    immutable_.push_back(path);
    return true;
  }
  std::string folder() const { return dir_ + "/RIVAZ"; }
  std::string lineOf(const char* name) const { return "01/01/2026 00:00            1 /" + std::string(name) + "\r\n"; }

  std::vector<std::string> immutable_;
};

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(ReportFileFixture, StartUpRefusesWhatCannotHoldTheReport) {
  const std::string host = "ftp.example.test";
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string dir;
    std::string message;
  };
  const std::string absent = dir_ + "/absent";
  const std::string plain = dir_ + "/plain";
  const Case cases[] = {
      {"dirMissing", [] {}, absent, "cannot use Dir " + absent + ": No such file or directory"},
      {"dirIsAFile", [&] { std::ofstream(plain) << "x"; }, plain, "cannot use Dir " + plain + ": Not a directory"},
      {"rivazIsAFile", [&] { std::ofstream(folder()) << "x"; }, dir_,
       "cannot use the folder " + folder() + ": Not a directory"},
      {"reportIsAFolder", [&] { fs::create_directories(reportPath()); }, dir_,
       "cannot create the report " + reportPath() + ": Is a directory"},
      {"previousIsAFolder", [&] { fs::create_directories(reportPath() + ".previous"); }, dir_,
       "cannot keep the previous report as " + reportPath() + ".previous: Is a directory"},
      {"lockIsAFolder", [&] { fs::create_directories(reportPath() + ".lock"); }, dir_,
       "cannot create the lock file " + reportPath() + ".lock: Is a directory"},
      {"reportIsAFifo", [&] { fs::create_directories(folder()); ASSERT_EQ(::mkfifo(reportPath().c_str(), 0644), 0); },
       dir_, "cannot create the report " + reportPath() + ": not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    c.arrange();
    std::string error;
    EXPECT_EQ(report_.prepare(c.dir, host, error), ReportReadiness::Unusable);
    EXPECT_EQ(error, c.message);
    report_.close();
  }
  std::string error;
  const std::string longHost(NAME_MAX - 5, 'h');  // fits, but its summary's temporary does not
  EXPECT_EQ(report_.prepare(dir_, longHost, error), ReportReadiness::Unusable);
  EXPECT_EQ(error, "Report path too long: " + folder() + "/" + longHost);
}

TEST_F(ReportFileFixture, StartUpRefusesFoldersAndFilesThatCannotBeWritten) {
  fs::create_directories(folder());
  std::ofstream(reportPath()) << "last run\r\n";
  if (!makeImmutable(reportPath())) GTEST_SKIP() << "needs root and a file system with chattr +i";
  std::string error;
  EXPECT_EQ(report_.prepare(dir_, "ftp.example.test", error), ReportReadiness::Unusable);
  EXPECT_EQ(error, "cannot create the report " + reportPath() + ": Operation not permitted");
  report_.close();

  ASSERT_TRUE(makeImmutable(folder()));
  EXPECT_EQ(report_.prepare(dir_, "ftp.example.test", error), ReportReadiness::Unusable);
  EXPECT_EQ(error, "cannot write in the folder " + folder() + ": Operation not permitted");
  report_.close();

  ASSERT_TRUE(makeImmutable(dir_));
  EXPECT_EQ(report_.prepare(dir_, "ftp.example.test", error), ReportReadiness::Unusable);
  EXPECT_EQ(error, "cannot write in Dir " + dir_ + ": Operation not permitted");
  EXPECT_EQ(readFile(reportPath()), "last run\r\n");
}

// What Report::prepare answers in another process while this one holds the lock.
ReportReadiness readinessInAnotherProcess(const std::string& dir, std::string& error) {
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) return ReportReadiness::Unusable;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeEnds[0]);
    std::string text;
    Report other;
    const ReportReadiness answer = other.prepare(dir, "ftp.example.test", text);
    (void)!::write(pipeEnds[1], text.data(), text.size());
    ::_exit(static_cast<int>(answer));
  }
  ::close(pipeEnds[1]);
  char buffer[512];
  error.clear();
  for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) error.append(buffer, static_cast<std::size_t>(n));
  ::close(pipeEnds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return static_cast<ReportReadiness>(WEXITSTATUS(status));
}

TEST_F(ReportFileFixture, ASecondRunIsRefusedWhileTheFirstHoldsTheReport) {
  std::string error;
  ASSERT_EQ(report_.prepare(dir_, "ftp.example.test", error), ReportReadiness::Ready) << error;
  EXPECT_EQ(readinessInAnotherProcess(dir_, error), ReportReadiness::Busy);
  EXPECT_EQ(error, "another run is writing " + reportPath());
  // The refused run touched nothing of the first one's.
  open();
  report_.writeEntry(file("01/01/2026", "00:00", 1, "/a"));
  EXPECT_EQ(readinessInAnotherProcess(dir_, error), ReportReadiness::Busy);
  EXPECT_EQ(contents(), std::string(Header) + lineOf("a"));
  report_.close();
  EXPECT_EQ(readinessInAnotherProcess(dir_, error), ReportReadiness::Ready) << error;
}

TEST_F(ReportFileFixture, TheLastReportIsKeptAsThePreviousOne) {
  const std::string finished = "last run\r\n*** END WRITE DIRECTORY WITH NO ERROR ***\r\n";
  fs::create_directories(folder());
  std::ofstream(reportPath(), std::ios::binary) << finished;
  std::string error;
  ASSERT_EQ(report_.prepare(dir_, "ftp.example.test", error), ReportReadiness::Ready) << error;
  // A run that never logs in leaves the last report where it was.
  EXPECT_EQ(contents(), finished);
  EXPECT_FALSE(fs::exists(reportPath() + ".previous"));

  open();
  report_.writeEntry(file("01/01/2026", "00:00", 1, "/second"));
  EXPECT_EQ(readFile(reportPath() + ".previous"), finished);
  EXPECT_EQ(contents(), std::string(Header) + lineOf("second"));
  report_.close();

  // This one never got its end marker: the next run replaces it, and the
  // finished one stays the previous report.
  open();
  report_.writeEnd();
  EXPECT_EQ(readFile(reportPath() + ".previous"), finished);
  EXPECT_EQ(contents(), std::string(Header) + "*** END WRITE DIRECTORY WITH NO ERROR ***\r\n");
  report_.close();

  // One generation: a finished report pushes out the one before it.
  open();
  EXPECT_EQ(readFile(reportPath() + ".previous"),
            std::string(Header) + "*** END WRITE DIRECTORY WITH NO ERROR ***\r\n");
}

// The JSON Lines and CSV files belong to their report: they become
// .previous.jsonl and .previous.csv with a finished one and go with a torn
// one, and none is left beside a report that is not its own.
TEST_F(ReportFileFixture, TheListingFilesGoWithTheirReport) {
  constexpr const char* Marker = "*** END WRITE DIRECTORY WITH NO ERROR ***\r\n";
  struct Case {
    const char* name;
    const char* report;       // what the last run left; null: no report
    bool companions;          // it left .jsonl and .csv beside it
    // Afterwards: the previous report and its files (null: none).
    const char* previous;
    const char* previousJsonl;
    const char* previousCsv;
  };
  const std::string finishedText = std::string("finished\r\n") + Marker;
  const std::string markerNotLast = std::string("torn\r\n") + Marker + "more\r\n";
  const Case cases[] = {
      {"finishedWithItsFiles", finishedText.c_str(), true, finishedText.c_str(), "jsonl of finished",
       "csv of finished"},
      // The older generation's files must not pass for the finished run's.
      {"finishedWithoutFiles", finishedText.c_str(), false, finishedText.c_str(), nullptr, nullptr},
      {"tornKeepsTheOlderGeneration", "torn\r\n", true, "older\r\n", "older jsonl", "older csv"},
      {"markerCutShort", "torn\r\n*** END WRITE DIRECTORY", true, "older\r\n", "older jsonl", "older csv"},
      {"markerNotLast", markerNotLast.c_str(), true, "older\r\n",
       "older jsonl", "older csv"},
      {"noReportButStrayFiles", nullptr, true, "older\r\n", "older jsonl", "older csv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder());
    fs::create_directories(folder());
    auto put = [](const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; };
    put(reportPath() + ".previous", "older\r\n");
    put(reportPath() + ".previous.jsonl", "older jsonl");
    put(reportPath() + ".previous.csv", "older csv");
    if (c.report != nullptr) put(reportPath(), c.report);
    if (c.companions) {
      const std::string of = c.report != nullptr && std::string(c.report) == finishedText ? "finished" : "torn";
      put(reportPath() + ".jsonl", "jsonl of " + of);
      put(reportPath() + ".csv", "csv of " + of);
    }
    open();
    EXPECT_FALSE(report_.failed());
    EXPECT_EQ(contents(), Header);
    EXPECT_EQ(readFile(reportPath() + ".previous"), c.previous);
    const std::pair<const char*, const char*> kept[] = {{".previous.jsonl", c.previousJsonl},
                                                        {".previous.csv", c.previousCsv}};
    for (const auto& [suffix, expected] : kept) {
      EXPECT_EQ(fs::exists(reportPath() + suffix), expected != nullptr) << suffix;
      if (expected != nullptr) {
        EXPECT_EQ(readFile(reportPath() + suffix), expected) << suffix;
      }
    }
    // This run writes its own, or none.
    EXPECT_FALSE(fs::exists(reportPath() + ".jsonl"));
    EXPECT_FALSE(fs::exists(reportPath() + ".csv"));
    report_.close();
  }
}

// A finished report whose files cannot be moved is not pushed out without
// them: the run fails before it writes, and the finished inventory stays.
int refuseListingRenames(const char* from, const char* to) {
  if (std::string_view(from).ends_with(".jsonl")) {
    errno = EACCES;
    return -1;
  }
  return ::rename(from, to);
}

TEST_F(ReportFileFixture, AListingFileThatCannotBeKeptStopsTheRunBeforeItWrites) {
  const std::string finished = "finished\r\n*** END WRITE DIRECTORY WITH NO ERROR ***\r\n";
  fs::create_directories(folder());
  std::ofstream(reportPath(), std::ios::binary) << finished;
  std::ofstream(reportPath() + ".jsonl", std::ios::binary) << "its jsonl";
  plat::FileCalls calls = plat::systemFileCalls();
  calls.rename = refuseListingRenames;
  plat::ScopedFileCalls seam(calls);
  open();
  EXPECT_TRUE(report_.failed());
  EXPECT_EQ(failuresTold, 1);
  EXPECT_FALSE(report_.isOpen());
  EXPECT_EQ(contents(), finished);
  EXPECT_EQ(readFile(reportPath() + ".jsonl"), "its jsonl");
  EXPECT_FALSE(fs::exists(reportPath() + ".previous"));
}

TEST_F(ReportFileFixture, ShortAndInterruptedWritesAreFinished) {
  plat::ScopedFileCalls seam(scripted());
  open();
  writeSteps = {{0, 1}, {EINTR, 0}, {0, 3}, {EINTR, 0}, {0, 1}};
  report_.writeEntry(file("01/01/2026", "00:00", 1, "/a"));
  report_.writeEnd();
  EXPECT_EQ(contents(), std::string(Header) + lineOf("a") + "*** END WRITE DIRECTORY WITH NO ERROR ***\r\n");
  EXPECT_FALSE(report_.failed());
  EXPECT_EQ(failuresTold, 0);
}

TEST_F(ReportFileFixture, AFailedWriteStopsEveryWriteAfterIt) {
  for (const int error : {ENOSPC, EFBIG, EIO, EPERM}) {
    SCOPED_TRACE(error);
    failuresTold = 0;
    plat::ScopedFileCalls seam(scripted());
    open();
    report_.writeEntry(file("01/01/2026", "00:00", 1, "/a"));
    // Part of the next line gets in, then the disk refuses.
    writeSteps = {{0, 7}, {error, 0}};
    testing::internal::CaptureStderr();
    report_.writeEntry(file("01/01/2026", "00:00", 1, "/b"));
    report_.writeEntry(file("01/01/2026", "00:00", 1, "/c"));
    report_.writeEnd();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: cannot write the report " + reportPath() + ": " + std::strerror(error) + "\n");
    EXPECT_EQ(failuresTold, 1);
    EXPECT_TRUE(report_.failed());
    EXPECT_FALSE(report_.isOpen());
    // Whole lines only, and never the end marker.
    EXPECT_EQ(contents(), std::string(Header) + lineOf("a"));
    EXPECT_EQ(report_.counts().files, 1u);
    report_.close();
    EXPECT_FALSE(report_.failed());
  }
}

TEST_F(ReportFileFixture, TheEndMarkerGoesOnlyIntoTheFileThePathStillNames) {
  struct Case {
    const char* name;
    std::function<void()> meddle;
    std::string message;
  };
  const std::string moved = dir_ + "/moved";
  const Case cases[] = {
      {"removed", [&] { fs::remove(reportPath()); }, "the report " + reportPath() + " was removed during the run"},
      {"replaced", [&] { std::ofstream(moved) << "other\n"; fs::rename(moved, reportPath()); },
       "the report " + reportPath() + " was replaced during the run"},
      {"movedAway", [&] { fs::rename(reportPath(), moved); }, "the report " + reportPath() + " was removed during the run"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    failuresTold = 0;
    fs::remove(moved);
    open();
    report_.writeEntry(file("01/01/2026", "00:00", 1, "/a"));
    c.meddle();
    testing::internal::CaptureStderr();
    report_.writeEnd();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: " + c.message + "\n");
    EXPECT_EQ(failuresTold, 1);
    EXPECT_TRUE(report_.failed());
    for (const std::string& p : {reportPath(), moved}) {
      EXPECT_EQ(readFile(p).find("*** END"), std::string::npos) << p;
    }
    report_.close();
  }
}

TEST_F(ReportFileFixture, AMarkerThatDoesNotReachTheDiskIsTakenBack) {
  plat::ScopedFileCalls seam(scripted());
  open();
  report_.writeEntry(file("01/01/2026", "00:00", 1, "/a"));
  fsyncFailsAtCall = 2;  // the lines reach the disk, the marker does not
  testing::internal::CaptureStderr();
  report_.writeEnd();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error: cannot write the report " + reportPath() + ": Input/output error\n");
  EXPECT_EQ(contents(), std::string(Header) + lineOf("a"));

  report_.close();
  open();
  fsyncCalls = 0;
  fsyncFailsAtCall = 1;  // the lines themselves may be lost: no marker at all
  testing::internal::CaptureStderr();
  report_.writeEnd();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Input/output error"), std::string::npos);
  EXPECT_EQ(contents(), std::string(Header));
}

TEST_F(ReportFileFixture, AReportMadeImmutableFailsItsNextWrite) {
  open();
  report_.writeEntry(file("01/01/2026", "00:00", 1, "/a"));
  // Some file systems (an overlay, as in containers) take the flag but let a
  // descriptor opened before it go on writing; there the case cannot be made.
  const int probe = ::open(reportPath().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  if (!makeImmutable(reportPath())) {
    ::close(probe);
    GTEST_SKIP() << "needs root and a file system with chattr +i";
  }
  const bool enforced = ::write(probe, "", 0) < 0 || ::write(probe, "x", 1) < 0;
  ::close(probe);
  if (!enforced) GTEST_SKIP() << "this file system lets an open descriptor write to an immutable file";
  testing::internal::CaptureStderr();
  report_.writeEntry(file("01/01/2026", "00:00", 1, "/b"));
  report_.writeEnd();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error: cannot write the report " + reportPath() + ": Operation not permitted\n");
  EXPECT_EQ(failuresTold, 1);
  EXPECT_EQ(contents(), std::string(Header) + lineOf("a"));
}

TEST_F(ReportFileFixture, CountsFollowTheLinesWritten) {
  open();
  report_.writeEntry(file("01/01/2026", "00:00", 10, "/a"));
  report_.writeEntry(file("01/01/2026", "00:00", 5000000000ULL, "/b"));
  ListingRecord d = file("01/01/2026", "00:00", 0, "/d");
  d.type = RecordType::Directory;
  report_.writeEntry(d);
  // A link is no file: its own size is no file's bytes.
  ListingRecord link = file("01/01/2026", "00:00", 11, "/l");
  link.type = RecordType::Link;
  report_.writeEntry(link);
  const ReportCounts counts = report_.counts();
  EXPECT_EQ(counts.files, 2u);
  EXPECT_EQ(counts.directories, 1u);
  EXPECT_EQ(counts.links, 1u);
  EXPECT_EQ(counts.bytes.decimal(), "5000000010");
}

// Sizes each within 64 bits add up past them: the sum never wraps.
TEST_F(ReportFileFixture, TheSumOfSizesGoesPast64Bits) {
  open();
  for (const char* name : {"/a", "/b", "/c"}) report_.writeEntry(file("01/01/2026", "00:00", UINT64_MAX - 1, name));
  report_.writeEntry(file("01/01/2026", "00:00", 9, "/d"));
  // 3 * (2^64 - 2) + 9
  EXPECT_EQ(report_.counts().bytes.decimal(), "55340232221128654851");
}

}  // namespace
