#include "crawl/crawl.h"

#include <cstring>

#include "output/listing_record.h"
#include "output/report.h"

Crawl::Crawl(std::string_view reportDir, std::string_view reportHost, StatusSink* status, bool jsonl, bool csv)
    : reportDir_(reportDir), reportHost_(reportHost), status_(status), listingFiles_(jsonl, csv) {}

int Crawl::addSession() {
  EntryWriter& writer = *this;
  collectors_.push_back(std::make_unique<ListingCollector>(tree_, writer, counts_));
  working_.push_back(true);
  return static_cast<int>(collectors_.size()) - 1;
}

std::size_t Crawl::slot(int session) {
  // A number never handed out joins here, so no call reaches past the end.
  const std::size_t index = session > 0 ? static_cast<std::size_t>(session) : 0;
  while (index >= collectors_.size()) addSession();
  return index;
}

ListingCollector& Crawl::collector(int session) { return *collectors_[slot(session)]; }

RemoteDir* Crawl::nextDirectory() {
  if (tree_.nextDirectory() == nullptr) return nullptr;
  ++handedOut_;
  return tree_.cursor;
}

CrawlProgress Crawl::progress() const {
  CrawlProgress now = progress_;
  const std::uint64_t gone = handedOut_ + counts_.skippedDirectories;
  const std::uint64_t found = tree_.directoryCount();
  now.queued = found > gone ? found - gone : 0;
  return now;
}

void Crawl::listingRetried() { ++progress_.retries; }

const char* Crawl::pathOf(const RemoteDir* dir) {
  if (dir == nullptr) return nullptr;
  fullPath(dir, pathBuffer);
  return pathBuffer.c_str();
}

void Crawl::serverIdentified(const ServerIdentity& server) {
  // Several sessions talk to one server: the first one to know it opens the
  // report, which the others must not start afresh.
  if (reportOpened_) return;
  reportOpened_ = true;
  openReport(ReportHeader{reportDir_, reportHost_, server.hostName, server.addressText, server.user,
                          serverKindName(server.kind)});
  if (!reportFailed()) listingFiles_.open(reportDir_, reportHost_);
}

bool Crawl::outputFailed() const { return reportFailed(); }

void Crawl::listingOpened(int session, RemoteDir* listed) { collector(session).startListing(listed); }

void Crawl::listingEntry(int session, RemoteDir* listed, const ListingEntry& entry, std::string_view line) {
  collector(session).addListingEntry(listed, entry, line);
}

void Crawl::listingClosed(int session, RemoteDir* listed) {
  collector(session).finishListing(listed);
  listingFiles_.endDirectory();
  ++progress_.listed;
}

void Crawl::directoryRefused() { ++counts_.unreadable; }

void Crawl::directoryGivenUp() { ++counts_.givenUp; }

bool Crawl::sessionFinished(int session) {
  working_[slot(session)] = false;
  for (const bool busy : working_) {
    if (busy) return false;
  }
  // Only files already whole on the disk may stand beside an end marker.
  listingFiles_.finish();
  writeReportEnd();
  return true;
}

bool Crawl::holdsEntries() const {
  for (const auto& c : collectors_) {
    if (c->holdsEntry()) return true;
  }
  return false;
}

namespace {

RecordType recordTypeOf(EntryType type) {
  switch (type) {
    case EntryType::File:
      return RecordType::File;
    case EntryType::Directory:
      return RecordType::Directory;
    case EntryType::Link:
      return RecordType::Link;
    case EntryType::Other:
      break;
  }
  return RecordType::Other;
}

}  // namespace

void Crawl::writeEntry(const RemoteNode& node, const ListingEntry& entry, std::string_view line) {
  fullPath(&node, entryPath_);
  if (status_ != nullptr) status_->showItem(entryPath_.c_str());
  ListingRecord record;
  record.type = node.isDirectory() != 0 ? RecordType::Directory : recordTypeOf(entry.type);
  // The path without " -> target": the target has a field of its own.
  std::string_view path = entryPath_;
  if (entry.linkTargetOffset != 0) {
    const std::size_t shown = strnlen(entry.name, NameSize);
    if (shown >= entry.bareNameLength && path.size() >= shown - entry.bareNameLength) {
      path.remove_suffix(shown - entry.bareNameLength);
    }
    record.linkTarget = entry.linkTarget();
  }
  record.path = path;
  if (node.isDirectory() == 0) record.size = static_cast<const RemoteFile&>(node).size;
  record.dateText = std::string_view(node.dateText, strnlen(node.dateText, DateTextSize));
  record.timeText = std::string_view(node.timeText, strnlen(node.timeText, TimeTextSize));
  record.year = entry.year;
  record.month = entry.month;
  record.day = entry.day;
  record.hour = entry.hour;
  record.minute = entry.minute;
  record.yearGuessed = entry.yearGuessed;
  record.utc = entry.utc;
  record.serverLine = line;
  writeReportEntry(record);
  listingFiles_.add(record);
  ++progress_.entries;
  progress_.bytes += record.size;
}
