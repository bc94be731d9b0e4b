// The state file: records come back whole and in order, a record cut off by
// a kill while it was appended or changed on the disk is passed over (and
// dropped from the file, so what follows is read again), a record is synced
// before it counts, and a journal of other settings starts afresh.
#include "crawl/resume_journal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

class ResumeJournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/torvane-journal-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/host.state";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  static TurnRecord record(const std::string& name, bool listed) {
    TurnRecord r;
    r.listed = listed;
    if (listed) {
      ListingEntry e;
      e.name = name;
      e.size = 42;
      r.entries.push_back(e);
      r.lines = "-rw-r--r-- 1 0 0 42 Jan 1 2020 " + name;
      r.lineEnds.push_back(r.lines.size());
      r.notUnderstood.push_back("garbage\twith a tab");
    }
    r.missing.push_back({MissingReason::Unreadable, "listed as empty, and CWD refused: 550 " + name});
    return r;
  }

  std::string dir_;
  std::string path_;
};

TEST_F(ResumeJournalTest, RecordsComeBackWholeAndATornTailIsPassedOver) {
  std::vector<TurnRecord> replay;
  {
    ResumeJournal j;
    ASSERT_EQ(j.open(path_, "host=a\n", replay), 0);
    EXPECT_TRUE(replay.empty());
    ASSERT_EQ(j.append(record("one", true)), 0);
    ASSERT_EQ(j.append(record("two", false)), 0);
  }
  // A kill in the middle of the third record's write.
  {
    std::ofstream out(path_, std::ios::binary | std::ios::app);
    out << std::string("\x40\x00\x00\x00\x01\x02", 6);
  }
  {
    ResumeJournal j;
    ASSERT_EQ(j.open(path_, "host=a\n", replay), 0);
    ASSERT_EQ(replay.size(), 2u);
    EXPECT_TRUE(replay[0].listed);
    ASSERT_EQ(replay[0].entries.size(), 1u);
    EXPECT_EQ(replay[0].entries[0].name, "one");
    EXPECT_EQ(replay[0].entries[0].size, 42u);
    EXPECT_EQ(replay[0].lines, "-rw-r--r-- 1 0 0 42 Jan 1 2020 one");
    EXPECT_EQ(replay[0].lineEnds, std::vector<std::size_t>{replay[0].lines.size()});
    EXPECT_EQ(replay[0].notUnderstood, std::vector<std::string>{"garbage\twith a tab"});
    EXPECT_FALSE(replay[1].listed);
    ASSERT_EQ(replay[1].missing.size(), 1u);
    EXPECT_EQ(replay[1].missing[0].reason, MissingReason::Unreadable);
    EXPECT_EQ(replay[1].missing[0].detail, "listed as empty, and CWD refused: 550 two");
    // Appending after the torn part: the new record is read after the two.
    ASSERT_EQ(j.append(record("three", true)), 0);
  }
  ResumeJournal j;
  ASSERT_EQ(j.open(path_, "host=a\n", replay), 0);
  ASSERT_EQ(replay.size(), 3u);
  EXPECT_EQ(replay[2].entries[0].name, "three");
  j.remove();
  EXPECT_FALSE(std::filesystem::exists(path_));
}

// A record whose bytes changed on the disk is no record: it and every one
// after it are listed again, wherever in it the change is.
TEST_F(ResumeJournalTest, ARecordWithAByteChangedEndsTheReplay) {
  const struct {
    const char* where;
    std::string bytes;  // found in the second record; its first byte is changed
  } cases[] = {
      {"in a text", "550 two"},
      {"in an entry's bytes", std::string("\x2a\0\0\0\0\0\0\0", 8)},  // its size, 42
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    std::filesystem::remove(path_);
    std::vector<TurnRecord> replay;
    std::size_t second = 0;  // where the second record starts
    {
      ResumeJournal j;
      ASSERT_EQ(j.open(path_, "host=a\n", replay), 0);
      ASSERT_EQ(j.append(record("one", true)), 0);
      second = std::filesystem::file_size(path_);
      ASSERT_EQ(j.append(record("two", true)), 0);
      ASSERT_EQ(j.append(record("three", true)), 0);
    }
    std::string bytes;
    {
      std::ifstream in(path_, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::size_t at = bytes.find(c.bytes, second);
    ASSERT_NE(at, std::string::npos);
    bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
    std::ofstream(path_, std::ios::binary) << bytes;

    ResumeJournal j;
    ASSERT_EQ(j.open(path_, "host=a\n", replay), 0);
    ASSERT_EQ(replay.size(), 1u);
    EXPECT_EQ(replay[0].entries[0].name, "one");
  }
}

// A record is appended once it is on the disk: a sync that fails is a failed
// append, for the run to tell.
TEST_F(ResumeJournalTest, ASyncThatFailsIsAFailedAppend) {
  std::vector<TurnRecord> replay;
  ResumeJournal j;
  ASSERT_EQ(j.open(path_, "host=a\n", replay), 0);
  plat::FileCalls calls = plat::systemFileCalls();
  calls.fsync = [](int) {
    errno = EIO;
    return -1;
  };
  const plat::ScopedFileCalls failing(calls);
  EXPECT_EQ(j.append(record("one", true)), EIO);
}

TEST_F(ResumeJournalTest, OtherSettingsOrAnUnknownFileStartAfresh) {
  std::vector<TurnRecord> replay;
  {
    ResumeJournal j;
    ASSERT_EQ(j.open(path_, "host=a\n", replay), 0);
    ASSERT_EQ(j.append(record("one", true)), 0);
  }
  {
    ResumeJournal j;
    ASSERT_EQ(j.open(path_, "host=b\n", replay), 0);
    EXPECT_TRUE(replay.empty());
  }
  ResumeJournal j;
  ASSERT_EQ(j.open(path_, "host=a\n", replay), 0);
  EXPECT_TRUE(replay.empty()) << "the journal of b replaced a's";
  std::ofstream(path_, std::ios::binary) << "not a journal at all";
  ResumeJournal k;
  ASSERT_EQ(k.open(path_, "host=a\n", replay), 0);
  EXPECT_TRUE(replay.empty());
}

}  // namespace
