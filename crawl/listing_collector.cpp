#include "crawl/listing_collector.h"

#include <cstring>

namespace {

void fillNode(RemoteNode& node, const ListingEntry& entry) {
  node.name.assign(entry.name);
  std::memcpy(node.dateText, entry.dateText, sizeof node.dateText);
  std::memcpy(node.timeText, entry.timeText, sizeof node.timeText);
}

constexpr std::uint64_t HashPrime = 1099511628211ULL;
// Entries whose storage is kept between listings (about 2 MB).
constexpr std::size_t KeptEntryCapacity = 4096;
// Entries whose names are kept between listings, to be assigned over.
constexpr std::size_t KeptNamedEntries = 128;

}  // namespace

void ListingCollector::copyHeld(TurnRecord& out) const {
  out.listed = true;
  out.entries.assign(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(entriesGiven()));
  out.lines = lines_;
  out.lineEnds = lineEnds_;
  out.notUnderstood = notUnderstood_;
}

void ListingCollector::restore(TurnRecord&& from) {
  held_ = std::move(from.entries);
  lines_ = std::move(from.lines);
  lineEnds_ = std::move(from.lineEnds);
  notUnderstood_ = std::move(from.notUnderstood);
}

void ListingCollector::startListing() { dropListing(); }

void ListingCollector::dropListing() {
  // The storage stays for the next listing, unless one huge directory
  // would keep it large for the rest of the run.
  if (held_.capacity() > KeptEntryCapacity) {
    std::vector<ListingEntry>().swap(held_);
    std::string().swap(lines_);
    std::vector<std::size_t>().swap(lineEnds_);
  }
  // The first entries stay, to be assigned over: their names keep their
  // storage. Past a typical listing's size they go, so that each of the
  // sessions' collectors holds no more names than one small listing's.
  if (held_.size() > KeptNamedEntries) held_.erase(held_.begin() + KeptNamedEntries, held_.end());
  lines_.clear();
  lineEnds_.clear();
  notUnderstood_.clear();
}

void ListingCollector::addListingEntry(const ListingEntry& entry, std::string_view serverLine) {
  const std::size_t at = lineEnds_.size();
  if (at < held_.size()) {
    held_[at] = entry;
  } else {
    held_.push_back(entry);
  }
  lines_.append(serverLine);
  lineEnds_.push_back(lines_.size());
}

// A line others may read is never that echo; facts in UTC come from MLSD
// or EPLF, which answer so never.
std::string_view ListingCollector::echoName(const RemoteDir* listed) const {
  if (entriesGiven() != 1 || listed == nullptr) return {};
  const ListingEntry& only = held_.front();
  if (!only.isDirectory || only.utc || only.othersCanRead || only.signature != listed->signature) return {};
  return only.name;
}

std::size_t ListingCollector::finishListing(RemoteDir* listed) {
  const std::size_t given = entriesGiven();
  for (const std::string& line : notUnderstood_) writer_.notUnderstood(listed, line);
  notUnderstood_.clear();
  const std::size_t firstDirectory = tree_.directoryCount();
  std::uint64_t hash = 0;
  bool sawUnique = false;  // the listing gave unique values: its loop rule is exact
  writer_.startEntries();
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < given; ++i) {
    const ListingEntry& entry = held_[i];
    const std::string_view line(lines_.data() + lineStart, lineEnds_[i] - lineStart);
    lineStart = lineEnds_[i];
    hash = (hash ^ entry.signature) * HashPrime + 1;
    if (entry.isDirectory) {
      RemoteDir* dir = tree_.addDirectory(listed);
      fillNode(*dir, entry);
      dir->signature = entry.signature;
      if (entry.unique[0] != '\0') sawUnique = true;
      keepOut(dir, entry);
      writer_.writeEntry(*dir, entry, line);
      continue;
    }
    RemoteFile* file = tree_.addFile(listed);
    fillNode(*file, entry);
    file->size = entry.size;
    writer_.writeEntry(*file, entry, line);
  }
  writer_.finishEntries();
  dropListing();
  if (given > 0) cutLoop(listed, hash, firstDirectory, sawUnique);
  return given;
}

bool ListingCollector::keepOut(RemoteDir* dir, const ListingEntry& entry) {
  // A repeat first: a link shown as a folder carries the link's own perm,
  // which says nothing of the folder it leads back to.
  if (entry.unique[0] != '\0') {
    const RemoteTree::UniqueMatch match = tree_.noteUnique(entry.unique, dir);
    if (match.ancestor != nullptr) {
      tree_.keepOut(dir);
      writer_.uniqueRepeat(dir, match.ancestor, entry.unique);
      return true;
    }
    // Two paths to one directory, neither inside the other: nothing says
    // which is the link (a server that follows links shows both as
    // folders), so both are listed and nothing is lost. Below two paths to
    // one parent, told already, every pair of subdirectories is the same
    // again and is not told.
    if (match.other != nullptr) {
      const auto* parent = static_cast<const RemoteDir*>(dir->parent);
      const auto* otherParent = static_cast<const RemoteDir*>(match.other->parent);
      const bool told = parent != nullptr && otherParent != nullptr && parent != otherParent &&
                        parent->unique != nullptr && parent->unique == otherParent->unique;
      if (!told) writer_.sameDirectory(dir, match.other, entry.unique);
    }
  }
  if (!entry.listable) {
    tree_.keepOut(dir);
    writer_.permRefused(dir);
    return true;
  }
  if (writer_.leftOut(dir)) {
    tree_.keepOut(dir);
    return true;
  }
  return false;
}

// A server that shows a link to an ancestor as a directory lists that
// ancestor again under a new name, for ever: the listing is the same, entry
// for entry, as the ancestor's. A real tree does that too (`mkdir -p
// src/src/src` with equal times), only never for long: a chain of two dozen
// identical listings is taken for a loop, or of two once the path is long,
// so that a loop through a long name still ends far inside the command
// area. Its entries are reported; its subdirectories are not listed.
void ListingCollector::cutLoop(RemoteDir* listed, std::uint64_t hash, std::size_t firstDirectory, bool exact) {
  if (listed == nullptr) return;
  listed->listingHash = hash;
  if (exact) return;  // unique values have kept out every repeat already
  const RemoteDir* ancestor = nullptr;
  int repeats = 0;
  for (RemoteNode* a = listed->parent; a != nullptr; a = a->parent) {
    const auto* dir = static_cast<const RemoteDir*>(a);
    if (dir->listingHash != hash) continue;
    ancestor = dir;  // the highest one it repeats: where the loop leads back to
    ++repeats;
  }
  if (repeats < LoopRepeatsAtLength) return;
  if (repeats < LoopRepeats) {
    fullPath(listed, path_);
    if (path_.size() < LoopPathLength) return;
  }
  tree_.skipDirectoriesSince(firstDirectory);
  writer_.loopCut(listed, ancestor);
}
