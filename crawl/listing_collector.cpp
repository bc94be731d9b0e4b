#include "crawl/listing_collector.h"

#include <cstring>
#include <string>

#include "output/trace_log.h"

namespace {

void fillNode(RemoteNode& node, const ListingEntry& entry) {
  std::memcpy(node.name, entry.name, sizeof node.name);
  std::memcpy(node.dateText, entry.dateText, sizeof node.dateText);
  std::memcpy(node.timeText, entry.timeText, sizeof node.timeText);
}

// A server that shows a link to an ancestor as a directory lists that
// ancestor again under a new name, for ever. Such a listing is the same,
// entry for entry, as the ancestor's. One repeat can be real (`mkdir -p x/x/x`
// with equal times), so only a listing that repeats two ancestors is taken
// for a loop: its entries are reported, its subdirectories are not listed.
constexpr int LoopRepeats = 2;

}  // namespace

void ListingCollector::addListingEntry(RemoteDir* listed, const ListingEntry& entry, std::string_view line) {
  // A second entry proves the held-back one was a real entry.
  if (RemoteDir* held = heldBack_) {
    heldBack_ = nullptr;
    writer_.writeEntry(*held, heldEntry_, heldLine_);
  }
  const bool first = entries_ == 0;
  ++entries_;
  hash_ = (hash_ ^ entry.signature) * 1099511628211ULL + 1;
  if (entry.isDirectory) {
    RemoteDir* dir = tree_.addDirectory(listed);
    fillNode(*dir, entry);
    dir->signature = entry.signature;
    // Some servers answer the listing of a directory they cannot read with
    // the directory's own line; that needs the whole listing to tell apart.
    if (first && !entry.othersCanRead && listed != nullptr && entry.signature == listed->signature) {
      heldBack_ = dir;
      heldEntry_ = entry;
      heldLine_.assign(line);
      return;
    }
    writer_.writeEntry(*dir, entry, line);
    return;
  }
  RemoteFile* file = tree_.addFile(listed);
  fillNode(*file, entry);
  file->size = entry.size;
  writer_.writeEntry(*file, entry, line);
}

void ListingCollector::startListing(RemoteDir* listed) {
  finishListing(listed);
  firstDirectory_ = tree_.directoryCount();
}

void ListingCollector::cutLoop(RemoteDir* listed) {
  if (listed == nullptr || entries_ == 0) return;
  listed->listingHash = hash_;
  const RemoteDir* ancestor = nullptr;
  int repeats = 0;
  for (RemoteNode* a = listed->parent; a != nullptr && repeats < LoopRepeats; a = a->parent) {
    const auto* dir = static_cast<const RemoteDir*>(a);
    if (dir->listingHash != listed->listingHash) continue;
    ancestor = dir;
    ++repeats;
  }
  if (repeats == LoopRepeats) {
    tree_.skipDirectoriesSince(firstDirectory_);
    counts_.skippedDirectories += tree_.directoryCount() - firstDirectory_;
    ++counts_.loopsCut;
    if (traceOn(TraceBasic)) {
      std::string path;
      std::string again;
      fullPath(listed, path);
      fullPath(ancestor, again);
      tracef(TraceBasic, "Directory %s repeats %s: not descended", path.c_str(), again.c_str());
    }
  }
}

void ListingCollector::finishListing(RemoteDir* listed) {
  if (RemoteDir* held = heldBack_) {
    std::string path;
    fullPath(held->parent, path);
    heldBack_ = nullptr;
    if (tree_.tail == held && tree_.dropNewestDirectory()) {
      ++counts_.unreadable;
      tracef(TraceBasic, "Can't read directory %s", path.c_str());
      entries_ = 0;
    } else {
      writer_.writeEntry(*held, heldEntry_, heldLine_);
    }
  }
  cutLoop(listed);
  entries_ = 0;
  hash_ = 0;
  firstDirectory_ = tree_.directoryCount();
}
