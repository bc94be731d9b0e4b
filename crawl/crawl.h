// One run's crawl: the remote tree in breadth-first order, the collectors of
// the sessions' listings, the report and what the run ends with: counts, the
// directories the inventory lacks and the lines not understood. The sessions
// ask it for directories and hand it their listings; it alone writes the
// report, a directory's lines at a time, in the order the directories were
// handed out, so any number of sessions gives the report of one.
#pragma once
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crawl/exclusion.h"
#include "crawl/listing_collector.h"
#include "ftp/data_mode_policy.h"
#include "ftp/directory_source.h"
#include "output/listing_files.h"
#include "output/report.h"
#include "output/status_sink.h"
#include "output/stdout_records.h"
#include "output/summary.h"
#include "tree/remote_tree.h"

// Lines not understood kept whole for the summary; every one is counted and
// traced, but a server that sends nothing else must not fill the memory.
constexpr std::size_t KeptLinesNotUnderstood = 1000;

// What the inventory lacks, and what the run did, counted by the crawl.
struct CrawlCounts {
  int givenUp = 0;     // no data connection after every retry, a path too long or not sendable
  int refused = 0;     // 550 to LIST or CWD
  int unreadable = 0;  // a listing that only echoed itself or came empty, and CWD refused
  int loopsCut = 0;    // listings that repeated their ancestors
  std::uint64_t notUnderstood = 0;  // listing lines that gave no entry
  std::uint64_t listed = 0;         // listings that ended well
  std::uint64_t retries = 0;        // listings tried again
  std::uint64_t excluded = 0;       // directories reported but left out by Exclude or MaxDepth
  // "path is the directory other" for each directory not descended because
  // its MLSD `unique` value is its ancestor's: both paths, for the notes.
  std::vector<std::string> repeats;
  // Two paths to one directory, both listed, for the summary.
  std::vector<SameDirectory> sameDirectories;
};

// How far the run has got, for the progress line.
struct CrawlProgress {
  std::uint64_t listed = 0;   // listings that ended well
  std::uint64_t queued = 0;   // directories found and not yet handed to a session
  std::uint64_t entries = 0;  // written to the report
  std::uint64_t bytes = 0;    // the sum of the files' sizes (neither directories nor links)
  std::uint64_t retries = 0;  // listings tried again
};

class Crawl final : public DirectorySource, private EntryWriter {
 public:
  // The report goes to <reportDir>/RIVAZ/<reportHost>, and beside it the
  // JSON Lines, CSV and ncdu files when chosen; entries are shown on
  // `status` when there is one.
  Crawl(std::string_view reportDir, std::string_view reportHost, StatusSink* status, bool jsonl = false,
        bool csv = false, bool ncdu = false);
  Crawl(const Crawl&) = delete;
  Crawl& operator=(const Crawl&) = delete;

  // Sessions that take part; each gets its own number from 0 up.
  int addSession() override;

  RemoteDir* nextDirectory(int session) override;
  bool listingsUnderWay() const override { return !turns_.empty(); }
  void awaitWork(int session, WorkWaiter& waiter) override;
  std::string pathOf(const RemoteDir* dir) const override { return fullPath(dir); }
  ListingLearnt& learnt() override { return learnt_; }
  DataModePolicy& dataModes() override { return dataModes_; }
  const std::string& startPath() const override { return tree_.startPath(); }
  void rootUnique(std::string_view unique) override { tree_.setRootUnique(unique); }
  void serverIdentified(const ServerIdentity& server) override;
  bool outputFailed() const override;
  void listingOpened(int session, RemoteDir* listed) override;
  void listingEntry(int session, RemoteDir* listed, const ListingEntry& entry, std::string_view serverLine) override;
  void lineNotUnderstood(int session, RemoteDir* listed, std::string_view serverLine) override;
  std::size_t entriesHeld(int session) override;
  std::string echoHeld(int session, const RemoteDir* listed) override;
  std::size_t listingEnded(int session, RemoteDir* listed) override;
  void listingDropped(int session) override;
  void listingRetried() override { ++counts_.retries; }
  void directoryMissing(const RemoteDir* dir, MissingReason why, std::string_view detail) override;
  bool sessionLost(int session, int failedAttempts, int retryLimit, std::string_view detail) override;
  int failedAttempts(int session) const override;
  bool sessionFinished(int session) override;

  const CrawlCounts& counts() const { return counts_; }
  // The report the crawl alone writes; app/ prepares it at start-up.
  Report& report() { return report_; }
  const Report& report() const { return report_; }
  CrawlProgress progress() const;
  // The directories the inventory lacks and the lines not understood, in
  // the order they were found.
  const std::vector<MissingDirectory>& missing() const { return missing_; }
  const std::vector<LineNotUnderstood>& linesNotUnderstood() const { return notUnderstood_; }
  // Some session's listing holds entries it has not written yet.
  bool holdsEntries() const;
  const RemoteTree& tree() const { return tree_; }
  // Only the subtree of `path` is listed (before the first directory is
  // handed out); false when the path cannot name the tree's root.
  bool startAt(std::string_view path) { return tree_.startAt(path); }
  // Directories it matches are reported but not listed.
  void exclude(Exclusion exclusion) { exclusion_ = std::move(exclusion); }
  // --check: the start directory is listed and nothing below it; nothing
  // is written, not even the report.
  void checkOnly() { checkOnly_ = true; }
  // Every record on standard output too, as the report gets it.
  void recordsToStdout(StdoutFormat format) { stdout_ = StdoutRecords(format); }
  std::vector<ListingFileState> listingFiles() const { return listingFiles_.states(); }
  // The server the listing files name, where the files are named otherwise.
  void nameServer(std::string_view server) { listingFiles_.nameServer(server); }
  // Keeps a journal at `path` for a run with these settings (`identity`),
  // and replays the one an earlier run with the same settings left, once
  // the report starts. 0 or the system's error.
  int keepJournal(const std::string& path, std::string_view identity);
  // A session got through login and detection: the report has started.
  bool reportStarted() const { return reportOpened_; }
  // Every directory is done and the report has its end: sessions that
  // still log in or wait for a replacement have nothing left to do.
  bool whole() const { return whole_; }

 private:
  void startEntries() override;
  // The one place an entry becomes a record: the report and the chosen files.
  void writeEntry(const RemoteNode& node, const ListingEntry& entry, std::string_view serverLine) override;
  void finishEntries() override;
  void loopCut(const RemoteDir* listed, const RemoteDir* ancestor) override;
  void uniqueRepeat(const RemoteDir* dir, const RemoteDir* first, std::string_view unique) override;
  void sameDirectory(const RemoteDir* dir, const RemoteDir* first, std::string_view unique) override;
  void permRefused(const RemoteDir* dir) override;
  void notUnderstood(const RemoteDir* listed, std::string_view serverLine) override;
  bool leftOut(const RemoteDir* dir) override;
  std::size_t slot(int session);
  ListingCollector& collector(int session);

  // A directory handed out. Turns end in the order they began: a listing
  // that ended well, and what its session found missing, wait here until
  // every directory handed out before it is done.
  struct Turn {
    RemoteDir* dir = nullptr;
    bool done = false;                         // its session has moved on
    bool listed = false;                       // its listing ended well
    int failedAttempts = 0;                    // by sessions lost in its listing
    std::unique_ptr<ListingCollector> ended;   // a listing that ended before its turn
    std::vector<MissingDirectory> missing;     // found before its turn
    TurnRecord record;                         // what the journal keeps of it
  };
  Turn* turnOf(const RemoteDir* dir);
  // The session's directory is done; turns whose time has come are written.
  void endTurn(int session);
  void writeDueTurns();
  // In the summary's order: held by the directory's turn until it comes.
  void keepMissing(const RemoteDir* dir, MissingDirectory m);

  std::string reportDir_;
  std::string reportHost_;
  StatusSink* status_;
  RemoteTree tree_;
  CrawlCounts counts_;
  // What the crawl keeps of each session.
  struct SessionWork {
    std::unique_ptr<ListingCollector> collector;  // its listing under way
    bool working = true;                          // not yet finished
    Turn* turn = nullptr;                         // its directory, null between two
  };
  std::vector<SessionWork> sessions_;
  std::deque<Turn> turns_;            // the oldest first; a deque keeps them in place
  std::vector<std::unique_ptr<ListingCollector>> spare_;  // collectors whose listings were written
  // Sessions waiting for directories, by number: a lost one leaves, as its
  // object goes with it.
  std::vector<std::pair<int, WorkWaiter*>> waiters_;
  std::deque<Turn*> orphans_;  // turns of lost sessions, to be listed again first
  void wakeWaiters();
  std::vector<MissingDirectory> missing_;
  std::vector<LineNotUnderstood> notUnderstood_;
  ListingLearnt learnt_;
  DataModePolicy dataModes_;  // the run's sessions' one policy
  ResumeJournal journal_;
  std::vector<TurnRecord> replay_;
  bool committing_ = false;  // a listing is being written: what it finds is its own
  void replayJournal();
  std::size_t commit(ListingCollector& c, RemoteDir* dir);
  bool reportOpened_ = false;
  bool whole_ = false;  // the report has been ended
  // Before the listing files, which write beside it and share its failure.
  Report report_;
  ListingFiles listingFiles_;
  CrawlProgress progress_;  // entries and bytes; the rest is counted elsewhere
  std::size_t entriesInBatch_ = 0;  // written since startEntries
  Exclusion exclusion_;
  bool checkOnly_ = false;
  StdoutRecords stdout_;
  std::string excludedPath_;  // reused for every directory the exclusion is asked about
  std::string entryPath_;  // reused for every entry; grows to the longest path
  // The path of the directory whose entries are written now, with the '/'
  // its entries' names follow: built once for a directory, not per entry.
  const RemoteNode* prefixOf_ = nullptr;
  std::string entryPrefix_;
};
