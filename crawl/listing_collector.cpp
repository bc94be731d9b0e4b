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

void ListingCollector::addListingEntry(RemoteDir* listed, const ListingEntry& entry) {
  // A second entry proves the held-back one was a real entry.
  if (RemoteDir* held = heldBack_) {
    heldBack_ = nullptr;
    writer_.writeEntry(*held);
  }
  const bool first = entries_ == 0;
  ++entries_;
  hash_ = (hash_ ^ entry.signature) * 1099511628211ULL + 1;
  if (entry.isDirectory) {
    RemoteDir* dir = tree_.addDirectory(listed);
    fillNode(*dir, entry);
    dir->signature = entry.signature;
    if (keepOut(dir, entry)) {
      writer_.writeEntry(*dir);
      return;
    }
    // Some servers answer the listing of a directory they cannot read with
    // the directory's own line; that needs the whole listing to tell apart.
    // Facts in UTC come from MLSD or EPLF, which answer so never.
    if (first && !entry.utc && !entry.othersCanRead && listed != nullptr && entry.signature == listed->signature) {
      heldBack_ = dir;
      return;
    }
    writer_.writeEntry(*dir);
    return;
  }
  RemoteFile* file = tree_.addFile(listed);
  fillNode(*file, entry);
  file->size = entry.size;
  writer_.writeEntry(*file);
}

bool ListingCollector::keepOut(RemoteDir* dir, const ListingEntry& entry) {
  // A repeat first: a link shown as a folder carries the link's own perm,
  // which says nothing of the folder it leads back to.
  if (entry.unique[0] != '\0') {
    sawUnique_ = true;
    if (const RemoteDir* first = tree_.firstWithUnique(entry.unique, dir)) {
      dir->flags |= RemoteDir::Listed;
      ++counts_.loopsCut;
      std::string path;
      std::string again;
      fullPath(dir, path);
      fullPath(first, again);
      tracef(TraceBasic, "Directory %s is %s (unique %s): not descended", path.c_str(), again.c_str(), entry.unique);
      counts_.repeats.push_back(path + " is the directory " + again);
      return true;
    }
  }
  if (!entry.listable) {
    dir->flags |= RemoteDir::Listed;
    ++counts_.unreadable;
    if (traceOn(TraceBasic)) {
      std::string path;
      fullPath(dir, path);
      tracef(TraceBasic, "Can't read directory %s (its perm fact allows no listing)", path.c_str());
    }
    return true;
  }
  return false;
}

void ListingCollector::startListing(RemoteDir* listed) {
  finishListing(listed);
  firstDirectory_ = tree_.directoryCount();
}

void ListingCollector::cutLoop(RemoteDir* listed) {
  if (listed == nullptr || entries_ == 0) return;
  listed->listingHash = hash_;
  if (sawUnique_) return;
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
      writer_.writeEntry(*held);
    }
  }
  cutLoop(listed);
  entries_ = 0;
  hash_ = 0;
  sawUnique_ = false;
  firstDirectory_ = tree_.directoryCount();
}
