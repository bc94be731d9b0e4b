// The JSON Lines and CSV files on disk: their place beside the report, a
// directory's lines in one write, a fresh file per run, and every way the
// disk can refuse them.
#include "output/record_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "output/csv_writer.h"
#include "output/jsonl_writer.h"
#include "platform/files.h"
#include "tests/unit/record_samples.h"

namespace {

class RecordFileFixture : public samples::ScratchFolderTest {
 protected:
  static ListingRecord entry(std::string_view path) { return {.path = path, .size = 5, .serverLine = "x"}; }
};

TEST_F(RecordFileFixture, BesideTheReportWithTheirHeaders) {
  JsonlFile jsonl;
  CsvFile csv;
  ASSERT_TRUE(jsonl.open(dir_, "ftp.example.test")) << jsonl.error();
  ASSERT_TRUE(csv.open(dir_, "ftp.example.test")) << csv.error();
  EXPECT_EQ(jsonl.path(), dir_ + "/RIVAZ/ftp.example.test.jsonl");
  EXPECT_EQ(csv.path(), dir_ + "/RIVAZ/ftp.example.test.csv");
  EXPECT_EQ(contents(jsonl.path()), "");
  // CsvFile writes its header during open, while a JSON Lines file has none and stays empty until
  // lines are written.
  EXPECT_EQ(contents(csv.path()), CsvHeader);
  struct stat status {};
  ASSERT_EQ(::stat(jsonl.path().c_str(), &status), 0);
  // 0022 covers the write bits of group and others: mode 0644 gives 0 here, 0664 would give 0020.
  EXPECT_EQ(status.st_mode & 0022, 0u) << "others must not be able to change an inventory";
}

TEST_F(RecordFileFixture, ADirectorysLinesReachTheFileTogether) {
  JsonlFile file;
  ASSERT_TRUE(file.open(dir_, "h"));
  file.add(entry("/a"));
  file.add(entry("/b"));
  EXPECT_EQ(contents(file.path()), "") << "nothing is written before the directory's end";
  ASSERT_TRUE(file.writeDirectory()) << file.error();
  std::string expected;
  appendJsonLine(expected, entry("/a"));
  appendJsonLine(expected, entry("/b"));
  EXPECT_EQ(contents(file.path()), expected);

  ASSERT_TRUE(file.writeDirectory()) << "a directory without entries writes nothing";
  file.add(entry("/a/c"));
  ASSERT_TRUE(file.writeDirectory());
  appendJsonLine(expected, entry("/a/c"));
  // This also shows that a successful write empties the buffer: lines kept from the first batch
  // would appear twice.
  EXPECT_EQ(contents(file.path()), expected);
  EXPECT_FALSE(file.failed());
}

TEST_F(RecordFileFixture, EveryRunStartsAFreshFile) {
  {
    CsvFile first;
    ASSERT_TRUE(first.open(dir_, "h"));
    // A hundred long lines make the first file far longer than the second, so an open that did not
    // truncate would leave a visible tail.
    for (int i = 0; i < 100; ++i) first.add(entry("/a-long-name-from-the-first-run"));
    ASSERT_TRUE(first.writeDirectory());
  }
  CsvFile second;
  ASSERT_TRUE(second.open(dir_, "h"));
  second.add(entry("/b"));
  ASSERT_TRUE(second.writeDirectory());
  std::string expected(CsvHeader);
  appendCsvLine(expected, entry("/b"));
  EXPECT_EQ(contents(second.path()), expected);
}

TEST_F(RecordFileFixture, AnOpenThatFailsSaysWhatAndWhy) {
  const struct {
    const char* quirk;
    std::string dir;
    std::string host;
    std::string error;
  } cases[] = {
      {"Dir does not exist", dir_ + "/missing", "h",
       "cannot create " + dir_ + "/missing/RIVAZ: No such file or directory"},
      {"RIVAZ is a file", dir_ + "/plain", "h", "cannot create " + dir_ + "/plain/RIVAZ: Not a directory"},
      {"the file's name is a folder", dir_ + "/taken", "h",
       "cannot create " + dir_ + "/taken/RIVAZ/h.jsonl: Is a directory"},
      {"a link in the file's place is never written through", dir_ + "/linked", "h",
       "cannot create " + dir_ + "/linked/RIVAZ/h.jsonl: Too many levels of symbolic links"},
      {"nor one in the folder's place", dir_ + "/linkedFolder", "h",
       "cannot create " + dir_ + "/linkedFolder/RIVAZ/h.jsonl: Not a directory"},
      {"a host name beyond the longest file name", dir_, std::string(300, 'h'),
       "cannot create " + dir_ + "/RIVAZ/" + std::string(300, 'h') + ".jsonl: File name too long"},
  };
  std::filesystem::create_directories(dir_ + "/plain");
  std::ofstream(dir_ + "/plain/RIVAZ") << "x";
  std::filesystem::create_directories(dir_ + "/taken/RIVAZ/h.jsonl");
  std::filesystem::create_directories(dir_ + "/linked/RIVAZ");
  std::filesystem::create_symlink(dir_ + "/elsewhere", dir_ + "/linked/RIVAZ/h.jsonl");
  std::filesystem::create_directories(dir_ + "/linkedFolder");
  std::filesystem::create_symlink(dir_ + "/linked/RIVAZ", dir_ + "/linkedFolder/RIVAZ");
  for (const auto& c : cases) {
    JsonlFile file;
    EXPECT_FALSE(file.open(c.dir, c.host)) << c.quirk;
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/elsewhere")) << c.quirk;
    EXPECT_EQ(file.error(), c.error) << c.quirk;
    EXPECT_FALSE(file.isOpen()) << c.quirk;
    file.add(entry("/a"));
    EXPECT_FALSE(file.writeDirectory()) << c.quirk;
    EXPECT_EQ(file.error(), c.error) << c.quirk << ": the first reason stays";
  }
}

// A disk that is full for the files whose names end so.
ssize_t fullFor(std::string_view ending, int fd, const void* bytes, std::size_t size) {
  char target[4096];
  const ssize_t length = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
  if (length > 0 && std::string_view(target, static_cast<std::size_t>(length)).ends_with(ending)) {
    errno = ENOSPC;
    return -1;
  }
  return ::write(fd, bytes, size);
}
ssize_t fullForJsonl(int fd, const void* bytes, std::size_t size) { return fullFor(".jsonl", fd, bytes, size); }
ssize_t fullForCsv(int fd, const void* bytes, std::size_t size) { return fullFor(".csv", fd, bytes, size); }

TEST_F(RecordFileFixture, AWriteThatFailsIsFinal) {
  plat::FileCalls calls = plat::systemFileCalls();
  calls.write = fullForJsonl;
  std::optional<plat::ScopedFileCalls> full(std::in_place, calls);
  JsonlFile file;
  ASSERT_TRUE(file.open(dir_, "h")) << "no header, so nothing is written yet";
  file.add(entry("/a"));
  EXPECT_FALSE(file.writeDirectory());
  EXPECT_EQ(file.error(), "cannot write " + dir_ + "/RIVAZ/h.jsonl: No space left on device");
  file.add(entry("/b"));
  EXPECT_FALSE(file.writeDirectory());
  EXPECT_TRUE(file.failed());

  full.reset();
  calls.write = fullForCsv;
  full.emplace(calls);
  CsvFile csv;
  EXPECT_FALSE(csv.open(dir_, "h")) << "the header does not fit";
  EXPECT_EQ(csv.error(), "cannot write " + dir_ + "/RIVAZ/h.csv: No space left on device");
}

// A file size limit lets the first part of a write in and refuses the rest:
// the writer must go on after the short write and then see the refusal.
TEST_F(RecordFileFixture, AShortWriteIsContinuedUntilTheRealError) {
  constexpr rlim_t Limit = 100;
  // The size limit and the ignored signal end with the child, so the test process keeps its own
  // settings.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Unless SIGXFSZ is ignored, passing the limit kills the process instead of making write fail
    // with EFBIG.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{Limit, Limit};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(10);
    JsonlFile file;
    if (!file.open(dir_, "h")) ::_exit(11);
    // Together that is about 1000 bytes: the first 100 fit, and the attempt to write the rest gets
    // the error.
    for (int i = 0; i < 10; ++i) file.add(entry("/0123456789"));  // about 100 bytes each
    if (file.writeDirectory()) ::_exit(12);
    const bool named = file.error() == "cannot write " + file.path() + ": File too large";
    ::_exit(named ? 0 : 13);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no limit, 11: no open, 12: no failure, 13: wrong reason";
  EXPECT_EQ(std::filesystem::file_size(dir_ + "/RIVAZ/h.jsonl"), Limit) << "the short write's bytes are there";
}

TEST_F(RecordFileFixture, NothingIsWrittenBeforeOpenOrAfterClose) {
  JsonlFile file;
  file.add(entry("/a"));
  EXPECT_FALSE(file.writeDirectory());
  EXPECT_TRUE(file.failed());

  JsonlFile closed;
  ASSERT_TRUE(closed.open(dir_, "h"));
  closed.add(entry("/a"));
  closed.close();
  closed.add(entry("/b"));
  EXPECT_FALSE(closed.writeDirectory());
  EXPECT_EQ(contents(closed.path()), "") << "lines not written at the close are dropped";
}

}  // namespace
