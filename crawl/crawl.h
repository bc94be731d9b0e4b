// One run's crawl: the remote tree in breadth-first order, the collectors of
// the sessions' listings, the report and the counts the run ends with. The
// sessions ask it for directories and hand it their listings; it alone writes
// the report.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "crawl/listing_collector.h"
#include "ftp/directory_source.h"
#include "output/listing_files.h"
#include "output/status_sink.h"
#include "tree/remote_tree.h"

class Crawl final : public DirectorySource, private EntryWriter {
 public:
  // The report goes to <reportDir>/RIVAZ/<reportHost>, and beside it the
  // JSON Lines and CSV files when chosen; entries are shown on `status`
  // when there is one.
  Crawl(std::string_view reportDir, std::string_view reportHost, StatusSink* status, bool jsonl = false,
        bool csv = false);
  Crawl(const Crawl&) = delete;
  Crawl& operator=(const Crawl&) = delete;

  // Sessions that take part; each gets its own number from 0 up.
  int addSession() override;

  RemoteDir* nextDirectory() override;
  const char* pathOf(const RemoteDir* dir) override;
  void serverIdentified(const ServerIdentity& server) override;
  bool outputFailed() const override;
  void listingOpened(int session, RemoteDir* listed) override;
  void listingEntry(int session, RemoteDir* listed, const ListingEntry& entry, std::string_view line) override;
  void listingClosed(int session, RemoteDir* listed) override;
  void directoryRefused() override;
  void listingRetried() override;
  void directoryGivenUp() override;
  bool sessionFinished(int session) override;

  const CrawlCounts& counts() const { return counts_; }
  CrawlProgress progress() const;
  // Some session's listing holds back an entry it has not written yet.
  bool holdsEntries() const;
  const RemoteTree& tree() const { return tree_; }
  std::vector<ListingFileState> listingFiles() const { return listingFiles_.states(); }

 private:
  // The one place an entry becomes a record: the report and the chosen files.
  void writeEntry(const RemoteNode& node, const ListingEntry& entry, std::string_view line) override;
  std::size_t slot(int session);
  ListingCollector& collector(int session);

  std::string reportDir_;
  std::string reportHost_;
  StatusSink* status_;
  RemoteTree tree_;
  CrawlCounts counts_;
  std::vector<std::unique_ptr<ListingCollector>> collectors_;
  std::vector<bool> working_;  // by session: not yet finished
  bool reportOpened_ = false;
  ListingFiles listingFiles_;
  CrawlProgress progress_;
  std::uint64_t handedOut_ = 0;  // directories given to sessions
  std::string entryPath_;  // reused for every entry; grows to the longest path
};
