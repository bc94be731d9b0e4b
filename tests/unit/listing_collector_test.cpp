// Entries into the tree and the report through the crawl, and what the
// crawl tells a session of a listing that may be the unreadable-directory
// echo: one directory alone whose line repeats the listed directory's.
#include "crawl/crawl.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "data/data_channel.h"
#include "output/report.h"
#include "output/trace_log.h"

namespace {

std::tm today() {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 11;
  t.tm_mday = 23;
  t.tm_hour = 12;
  return t;
}

class ListingFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/torvane-listing-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    crawl_ = std::make_unique<Crawl>(dir_, "host", nullptr);
    session_ = crawl_->addSession();
    crawl_->serverIdentified(ServerIdentity{"host", "127.0.0.1", "anonymous", KindUnix});
    ASSERT_TRUE(crawl_->report().isOpen());
  }
  void TearDown() override {
    crawl_->report().close();
    configureTrace(TraceSettings{});
    std::filesystem::remove_all(dir_);
  }

  void line(RemoteDir* listed, const std::string& text) {
    ListingEntry entry;
    ASSERT_TRUE(parseListingLine(text, KindUnix, today(), entry)) << text;
    crawl_->listingEntry(session_, listed, entry, text);
  }
  // Lists the next directory with the given lines; returns its path.
  // `echo` takes what the crawl names as a possible echo, which the session
  // asks the server about before the listing ends.
  std::string list(const std::vector<std::string>& lines, std::string* echo = nullptr) {
    RemoteDir* listed = crawl_->nextDirectory(session_);
    EXPECT_NE(listed, nullptr);
    if (listed == nullptr) return "";
    std::string path = crawl_->pathOf(listed);
    crawl_->listingOpened(session_, listed);
    for (const auto& l : lines) line(listed, l);
    if (echo != nullptr) *echo = crawl_->echoHeld(session_, listed);
    crawl_->listingEnded(session_, listed);
    return path;
  }
  // The name the crawl gives as a possible echo for the next directory's listing.
  std::string echoOf(const std::vector<std::string>& lines) {
    std::string echo;
    list(lines, &echo);
    return echo;
  }
  // The paths of the report's entry lines, in order; the directories held
  // back for the next block are written first.
  std::vector<std::string> reported() const {
    crawl_->report().flush();
    std::ifstream in(dir_ + "/RIVAZ/host", std::ios::binary);
    std::vector<std::string> paths;
    std::string l;
    for (int skip = 0; skip < 2 && std::getline(in, l); ++skip) {
    }
    while (std::getline(in, l)) paths.push_back(l.substr(30, l.size() - 31));  // path column, CR removed
    return paths;
  }

  std::string dir_;
  std::unique_ptr<Crawl> crawl_;
  int session_ = 0;
};

const std::string Locked = "d---------    2 0        0            4096 Dec 22 10:00 locked";
const std::string Readme = "-rw-r--r--    1 0        0               5 Dec 22 10:00 readme";

// Only one directory alone with the listed directory's own line is named:
// the session's CWD then tells the echo from a real folder, which the
// crawl, once the listing ends, lists like any other.
TEST_F(ListingFixture, OnlyALoneCopyOfTheListedDirectoryIsNamedAsAPossibleEcho) {
  // mkdir -p x/x/x: the same line as the listed directory, but others may read it.
  const std::string x = "drwxr-xr-x    3 0        0            4096 Dec 22 10:00 x";
  // A different link count: another directory of the same name.
  const std::string lockedOther = "d---------    3 0        0            4096 Dec 22 10:00 locked";
  const std::string lockedFile = "----------    2 0        0            4096 Dec 22 10:00 locked";
  EXPECT_EQ(echoOf({x, Locked}), "");             // the root has no line of its own
  EXPECT_EQ(echoOf({x, Locked}), "");             // /x: not alone
  EXPECT_EQ(echoOf({lockedOther}), "");           // /locked: another link count
  EXPECT_EQ(echoOf({Readme, Locked}), "");        // /x/x: the echo line, but not alone
  EXPECT_EQ(echoOf({Locked, Readme}), "");        // /x/locked: first, but not alone
  EXPECT_EQ(echoOf({}), "");                      // /locked/locked
  EXPECT_EQ(echoOf({Locked}), "locked");          // /x/x/locked: a copy of itself
  EXPECT_EQ(echoOf({lockedFile}), "");            // /x/locked/locked: a file is no echo
  EXPECT_EQ(echoOf({}), "");                      // /x/x/locked/locked, listed since the CWD entered it
  EXPECT_EQ(crawl_->nextDirectory(session_), nullptr);
  EXPECT_EQ(reported(), (std::vector<std::string>{"/x", "/locked", "/x/x", "/x/locked", "/locked/locked",
                                                  "/x/x/readme", "/x/x/locked", "/x/locked/locked",
                                                  "/x/locked/readme", "/x/x/locked/locked",
                                                  "/x/locked/locked/locked"}));
}

// Two sessions list two directories at once: each listing's entries go under
// its own directory, and a possible echo held by one is neither released
// nor hidden by the other's entries; refused, it adds nothing.
TEST_F(ListingFixture, ListingsOfTwoSessionsStayApart) {
  const int other = crawl_->addSession();
  const std::string pub = "drwxr-xr-x    2 0        0            4096 Dec 22 10:00 pub";
  list({pub, Locked});
  RemoteDir* first = crawl_->nextDirectory(session_);
  RemoteDir* second = crawl_->nextDirectory(other);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  crawl_->listingOpened(session_, first);
  crawl_->listingOpened(other, second);
  ListingEntry entry;
  ASSERT_TRUE(parseListingLine(Locked, KindUnix, today(), entry));
  crawl_->listingEntry(other, second, entry, Locked);  // /locked's echo, held back
  ASSERT_TRUE(parseListingLine(Readme, KindUnix, today(), entry));
  crawl_->listingEntry(session_, first, entry, Readme);
  EXPECT_EQ(crawl_->echoHeld(session_, first), "");
  crawl_->listingEnded(session_, first);
  EXPECT_EQ(crawl_->echoHeld(other, second), "locked");
  // As the session does once CWD into /locked/locked was refused.
  crawl_->listingDropped(other);
  crawl_->directoryMissing(second, MissingReason::Unreadable, "refused");
  EXPECT_EQ(crawl_->nextDirectory(session_), nullptr);
  EXPECT_EQ(crawl_->nextDirectory(other), nullptr);  // both done now
  EXPECT_EQ(reported(), (std::vector<std::string>{"/pub", "/locked", "/pub/readme"}));
  EXPECT_EQ(crawl_->counts().unreadable, 1);
  EXPECT_EQ(crawl_->tree().directoryCount(), 3u);
}

// An attempt that breaks off (425 after the data, a reset) leaves nothing:
// neither its entries nor its lines not understood; the attempt that ends
// well gives each once.
TEST_F(ListingFixture, ADroppedListingAddsNothingAndTheRetryGivesEachEntryOnce) {
  const std::string odd = "?? no listing line";
  RemoteDir* root = crawl_->nextDirectory(session_);
  for (int attempt = 0; attempt < 2; ++attempt) {
    crawl_->listingOpened(session_, root);
    line(root, Locked);
    line(root, Readme);
    crawl_->lineNotUnderstood(session_, root, odd);
    EXPECT_TRUE(crawl_->holdsEntries());
    EXPECT_EQ(reported(), std::vector<std::string>{});
    if (attempt == 0) crawl_->listingDropped(session_);
  }
  EXPECT_FALSE(crawl_->tree().directoryCount() > 1);  // nothing in the tree before the end
  EXPECT_EQ(crawl_->listingEnded(session_, root), 2u);
  EXPECT_FALSE(crawl_->holdsEntries());
  EXPECT_EQ(reported(), (std::vector<std::string>{"/locked", "/readme"}));
  EXPECT_EQ(crawl_->counts().notUnderstood, 1u);
  ASSERT_EQ(crawl_->linesNotUnderstood().size(), 1u);
  EXPECT_EQ(crawl_->linesNotUnderstood()[0].directory, "/");
  EXPECT_EQ(crawl_->linesNotUnderstood()[0].line, odd);
}

// A session's collector is reused listing after listing: a short listing
// after a long one gives its own entries only, with their own names, and a
// long one after it gives every one again, past the entries kept between
// listings too.
TEST_F(ListingFixture, EachListingGivesOnlyItsOwnEntriesWhateverCameBefore) {
  const auto files = [](const std::string& stem, int count) {
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i)
      lines.push_back("-rw-r--r--    1 0        0               5 Dec 22 10:00 " + stem + std::to_string(i));
    return lines;
  };
  const auto folder = [](const std::string& name) {
    return "drwxr-xr-x    2 0        0            4096 Dec 22 10:00 " + name;
  };
  std::vector<std::string> root = files("a_file_with_a_long_name_", 200);
  root.push_back(folder("sub"));
  list(root);
  list({folder("deeper")});  // /sub
  list(files("b", 150));     // /sub/deeper
  EXPECT_EQ(crawl_->nextDirectory(session_), nullptr);
  std::vector<std::string> want;
  for (int i = 0; i < 200; ++i) want.push_back("/a_file_with_a_long_name_" + std::to_string(i));
  want.push_back("/sub");
  want.push_back("/sub/deeper");
  for (int i = 0; i < 150; ++i) want.push_back("/sub/deeper/b" + std::to_string(i));
  EXPECT_EQ(reported(), want);
  EXPECT_EQ(crawl_->report().counts().files, 350u);
  EXPECT_EQ(crawl_->report().counts().directories, 2u);
}

// A directory's lines reach the report file in one write, so a reader (or a
// run cut off) never sees part of a directory.
TEST_F(ListingFixture, ADirectorysLinesAreWrittenTogether) {
  RemoteDir* root = crawl_->nextDirectory(session_);
  crawl_->listingOpened(session_, root);
  line(root, Readme);
  const auto sizeBefore = std::filesystem::file_size(dir_ + "/RIVAZ/host");
  line(root, Locked);
  EXPECT_EQ(std::filesystem::file_size(dir_ + "/RIVAZ/host"), sizeBefore);
  crawl_->listingEnded(session_, root);
  EXPECT_EQ(reported(), (std::vector<std::string>{"/readme", "/locked"}));
  EXPECT_EQ(crawl_->report().counts().files, 1u);
  EXPECT_EQ(crawl_->report().counts().directories, 1u);
}

// Listings that end out of order reach the report, the tree and the
// summary in the order their directories were handed out; a later listing
// waits for the ones before it, and its subdirectories with it.
TEST_F(ListingFixture, ListingsEndingOutOfOrderAreWrittenInHandOutOrder) {
  const int other = crawl_->addSession();
  const std::string pub = "drwxr-xr-x    2 0        0            4096 Dec 22 10:00 pub";
  const std::string src = "drwxr-xr-x    2 0        0            4096 Dec 22 10:00 src";
  list({pub, src});
  RemoteDir* first = crawl_->nextDirectory(session_);  // /pub
  RemoteDir* second = crawl_->nextDirectory(other);    // /src
  ASSERT_EQ(std::string(crawl_->pathOf(first)), "/pub");
  ASSERT_EQ(std::string(crawl_->pathOf(second)), "/src");
  crawl_->listingOpened(other, second);
  ListingEntry entry;
  const std::string lib = "drwxr-xr-x    2 0        0            4096 Dec 22 10:00 lib";
  ASSERT_TRUE(parseListingLine(lib, KindUnix, today(), entry));
  crawl_->listingEntry(other, second, entry, lib);
  EXPECT_EQ(crawl_->listingEnded(other, second), 1u);
  crawl_->directoryMissing(second, MissingReason::Refused, "second");
  EXPECT_EQ(crawl_->nextDirectory(other), nullptr) << "/src/lib waits for /pub";
  EXPECT_TRUE(crawl_->listingsUnderWay());
  EXPECT_TRUE(crawl_->holdsEntries());
  EXPECT_EQ(reported(), (std::vector<std::string>{"/pub", "/src"}));
  crawl_->listingOpened(session_, first);
  ASSERT_TRUE(parseListingLine(Readme, KindUnix, today(), entry));
  crawl_->listingEntry(session_, first, entry, Readme);
  crawl_->listingEnded(session_, first);
  crawl_->directoryMissing(first, MissingReason::Refused, "first");
  EXPECT_EQ(reported(), (std::vector<std::string>{"/pub", "/src", "/pub/readme"}));
  RemoteDir* third = crawl_->nextDirectory(session_);  // /pub is done, and so /src's turn comes
  EXPECT_EQ(reported(), (std::vector<std::string>{"/pub", "/src", "/pub/readme", "/src/lib"}));
  ASSERT_EQ(crawl_->missing().size(), 2u);
  EXPECT_EQ(crawl_->missing()[0].path, "/pub");
  EXPECT_EQ(crawl_->missing()[1].path, "/src");
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(std::string(crawl_->pathOf(third)), "/src/lib");
  EXPECT_FALSE(crawl_->holdsEntries());
}

// A session that found nothing waits for the listings under way; it is told
// when one ends, and at once when none is under way.
class CountingWaiter final : public WorkWaiter {
 public:
  void workReady() override { ++told; }
  int told = 0;
};

TEST_F(ListingFixture, WaitingSessionsAreToldWhenAListingEnds) {
  const int other = crawl_->addSession();
  RemoteDir* root = crawl_->nextDirectory(session_);
  ASSERT_EQ(crawl_->nextDirectory(other), nullptr);
  CountingWaiter waiter;
  crawl_->awaitWork(other, waiter);
  EXPECT_EQ(waiter.told, 0);
  crawl_->listingOpened(session_, root);
  crawl_->listingEnded(session_, root);
  EXPECT_EQ(waiter.told, 0) << "the root's turn is not over before its session moves on";
  EXPECT_EQ(crawl_->nextDirectory(session_), nullptr);
  EXPECT_EQ(waiter.told, 1);
  EXPECT_FALSE(crawl_->listingsUnderWay());
  crawl_->awaitWork(other, waiter);
  EXPECT_EQ(waiter.told, 2);
}

// The end marker is written once, by the last session to finish.
TEST_F(ListingFixture, LastSessionToFinishWritesTheEndMarker) {
  const int other = crawl_->addSession();
  EXPECT_FALSE(crawl_->sessionFinished(other));
  std::ifstream before(dir_ + "/RIVAZ/host", std::ios::binary);
  const std::string partial((std::istreambuf_iterator<char>(before)), std::istreambuf_iterator<char>());
  EXPECT_EQ(partial.find("*** END"), std::string::npos);
  EXPECT_TRUE(crawl_->sessionFinished(session_));
  std::ifstream after(dir_ + "/RIVAZ/host", std::ios::binary);
  const std::string whole((std::istreambuf_iterator<char>(after)), std::istreambuf_iterator<char>());
  EXPECT_NE(whole.find("*** END WRITE DIRECTORY WITH NO ERROR ***\r\n"), std::string::npos) << whole;
}

// The data channel reads each line and hands its entry on; "total 2" is none.
class Forwarder final : public ListingReceiver {
 public:
  Forwarder(Crawl& crawl, RemoteDir* listed) : crawl_(crawl), listed_(listed) {}
  void listingOpened() override { crawl_.listingOpened(0, listed_); }
  void listingEntry(const ListingEntry& entry, std::string_view line) override {
    crawl_.listingEntry(0, listed_, entry, line);
  }
  void lineNotUnderstood(std::string_view line) override { crawl_.lineNotUnderstood(0, listed_, line); }
  void listingClosed() override { crawl_.listingEnded(0, listed_); }

 private:
  Crawl& crawl_;
  RemoteDir* listed_;
};

TEST_F(ListingFixture, NormaliseLineHangsEntriesUnderTheListedDirectory) {
  RemoteDir* root = crawl_->nextDirectory(session_);
  Forwarder forwarder(*crawl_, root);
  auto channel = std::make_unique<DataChannel>();
  channel->serverKind = KindUnix;
  channel->receiver = &forwarder;
  channel->normaliseLine("drwxr-xr-x   2 root     other        512 Nov  8  1996 pub\r");
  channel->normaliseLine("-rw-r--r--   1 root     other      12345 Jan 15  1997 README\r");
  channel->normaliseLine("total 2");
  EXPECT_EQ(reported(), std::vector<std::string>{});  // held until the listing has ended well
  forwarder.listingClosed();
  EXPECT_EQ(std::string(crawl_->pathOf(crawl_->nextDirectory(session_))), "/pub");
  EXPECT_EQ(reported(), (std::vector<std::string>{"/pub", "/README"}));
}

}  // namespace
