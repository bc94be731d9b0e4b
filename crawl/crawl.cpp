#include "crawl/crawl.h"

#include <cstring>

#include "output/listing_record.h"
#include "output/report.h"
#include "output/trace_log.h"

namespace {

RecordType recordType(EntryType type) {
  switch (type) {
    case EntryType::Directory: return RecordType::Directory;
    case EntryType::Link: return RecordType::Link;
    case EntryType::Other: return RecordType::Other;
    case EntryType::File: break;
  }
  return RecordType::File;
}

}  // namespace

Crawl::Crawl(std::string_view reportDir, std::string_view reportHost, StatusSink* status, bool jsonl, bool csv)
    : reportDir_(reportDir), reportHost_(reportHost), status_(status), listingFiles_(jsonl, csv) {}

int Crawl::addSession() {
  EntryWriter& writer = *this;
  collectors_.push_back(std::make_unique<ListingCollector>(tree_, writer));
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

RemoteDir* Crawl::nextDirectory() { return tree_.nextDirectory() != nullptr ? tree_.cursor : nullptr; }

CrawlProgress Crawl::progress() const {
  CrawlProgress now = progress_;
  now.listed = counts_.listed;
  now.retries = counts_.retries;
  now.queued = tree_.waitingCount();
  return now;
}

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

void Crawl::listingOpened(int session, RemoteDir* /*listed*/) { collector(session).startListing(); }

void Crawl::listingEntry(int session, RemoteDir* /*listed*/, const ListingEntry& entry,
                         std::string_view serverLine) {
  collector(session).addListingEntry(entry, serverLine);
}

void Crawl::lineNotUnderstood(int session, RemoteDir* /*listed*/, std::string_view serverLine) {
  collector(session).addNotUnderstood(serverLine);
}

std::size_t Crawl::listingEnded(int session, RemoteDir* listed) {
  ++counts_.listed;
  return collector(session).finishListing(listed);
}

void Crawl::listingDropped(int session) { collector(session).dropListing(); }

void Crawl::directoryMissing(const RemoteDir* dir, MissingReason why, std::string_view detail) {
  switch (why) {
    case MissingReason::Refused: ++counts_.refused; break;
    case MissingReason::Unreadable: ++counts_.unreadable; break;
    case MissingReason::GivenUp: ++counts_.givenUp; break;
    case MissingReason::Loop: ++counts_.loopsCut; break;
  }
  MissingDirectory m;
  if (dir != nullptr) fullPath(dir, m.path);
  m.reason = why;
  m.detail = std::string(detail);
  missing_.push_back(std::move(m));
}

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

void Crawl::startEntries() { beginReportBatch(); }

// A directory's lines reach every file together, as they reach the report.
void Crawl::finishEntries() {
  endReportBatch();
  listingFiles_.endDirectory();
}

void Crawl::writeEntry(const RemoteNode& node, const ListingEntry& entry, std::string_view serverLine) {
  fullPath(&node, entryPath_);
  if (status_ != nullptr) status_->showItem(entryPath_.c_str());
  ListingRecord record;
  record.type = node.isDirectory() != 0 ? RecordType::Directory : recordType(entry.type);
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
  record.serverLine = serverLine;
  writeReportEntry(record);
  listingFiles_.add(record);
  ++progress_.entries;
  progress_.bytes += record.size;
}

void Crawl::loopCut(const RemoteDir* listed, const RemoteDir* ancestor) {
  std::string again;
  fullPath(ancestor, again);
  std::string detail = "repeats the listing of " + again;
  directoryMissing(listed, MissingReason::Loop, detail);
  tracef(TraceBasic, "Directory %s repeats %s: not descended", missing_.back().path.c_str(), again.c_str());
}

void Crawl::echoUnreadable(const RemoteDir* listed) {
  directoryMissing(listed, MissingReason::Unreadable, "the listing only repeated the directory itself");
  tracef(TraceBasic, "Can't read directory %s", missing_.back().path.c_str());
}

void Crawl::uniqueRepeat(const RemoteDir* dir, const RemoteDir* first, std::string_view unique) {
  std::string again;
  fullPath(first, again);
  directoryMissing(dir, MissingReason::Loop, "is the directory " + again + " (the same unique value)");
  const std::string& path = missing_.back().path;
  tracef(TraceBasic, "Directory %s is %s (unique %.*s): not descended", path.c_str(), again.c_str(),
         static_cast<int>(unique.size()), unique.data());
  counts_.repeats.push_back(path + " is the directory " + again);
}

void Crawl::permRefused(const RemoteDir* dir) {
  directoryMissing(dir, MissingReason::Unreadable, "its perm fact allows no listing");
  tracef(TraceBasic, "Can't read directory %s (its perm fact allows no listing)", missing_.back().path.c_str());
}

void Crawl::notUnderstood(const RemoteDir* listed, std::string_view serverLine) {
  ++counts_.notUnderstood;
  LineNotUnderstood l;
  if (listed != nullptr) fullPath(listed, l.directory);
  l.line = std::string(serverLine);
  tracef(TraceBasic, "Listing line not understood in %s: %s", l.directory.c_str(), l.line.c_str());
  notUnderstood_.push_back(std::move(l));
}
