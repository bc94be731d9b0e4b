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

Crawl::Crawl(std::string_view reportDir, std::string_view reportHost, StatusSink* status)
    : reportDir_(reportDir), reportHost_(reportHost), status_(status) {}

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

void Crawl::finishEntries() { endReportBatch(); }

void Crawl::writeEntry(const RemoteNode& node, const ListingEntry& entry, std::string_view serverLine) {
  fullPath(&node, entryPath_);
  if (status_ != nullptr) status_->showItem(entryPath_.c_str());
  ListingRecord record;
  record.path = entryPath_;
  record.type = node.isDirectory() != 0 ? RecordType::Directory : recordType(entry.type);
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
  record.linkTarget = entry.linkTarget();
  record.serverLine = serverLine;
  writeReportEntry(record);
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

void Crawl::notUnderstood(const RemoteDir* listed, std::string_view serverLine) {
  ++counts_.notUnderstood;
  LineNotUnderstood l;
  if (listed != nullptr) fullPath(listed, l.directory);
  l.line = std::string(serverLine);
  tracef(TraceBasic, "Listing line not understood in %s: %s", l.directory.c_str(), l.line.c_str());
  notUnderstood_.push_back(std::move(l));
}
