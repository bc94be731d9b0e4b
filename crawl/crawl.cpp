#include "crawl/crawl.h"

#include <cstring>

#include "output/listing_record.h"
#include "output/report.h"

Crawl::Crawl(std::string_view reportDir, std::string_view reportHost, StatusSink* status)
    : reportDir_(reportDir), reportHost_(reportHost), status_(status) {}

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

void Crawl::listingOpened(int session, RemoteDir* listed) { collector(session).startListing(listed); }

void Crawl::listingEntry(int session, RemoteDir* listed, const ListingEntry& entry) {
  collector(session).addListingEntry(listed, entry);
}

void Crawl::listingClosed(int session, RemoteDir* listed) { collector(session).finishListing(listed); }

void Crawl::directoryRefused() { ++counts_.unreadable; }

void Crawl::directoryGivenUp() { ++counts_.givenUp; }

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

void Crawl::writeEntry(const RemoteNode& node) {
  fullPath(&node, entryPath_);
  if (status_ != nullptr) status_->showItem(entryPath_.c_str());
  ListingRecord record;
  record.path = entryPath_;
  record.type = node.isDirectory() != 0 ? RecordType::Directory : RecordType::File;
  if (node.isDirectory() == 0) record.size = static_cast<const RemoteFile&>(node).size;
  record.dateText = std::string_view(node.dateText, strnlen(node.dateText, DateTextSize));
  record.timeText = std::string_view(node.timeText, strnlen(node.timeText, TimeTextSize));
  writeReportEntry(record);
}
