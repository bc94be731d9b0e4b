#include "tree/listing_normaliser.h"

#include <array>
#include <charconv>
#include <cstring>
#include <string>

#include "data/data_channel.h"
#include "output/report.h"
#include "output/trace_log.h"

bool parseListingLine(std::string_view line, ServerKind kind, const std::tm& now, ListingEntry& out) {
  std::string_view reason;
  return readListingLine(line, kind, now, out, reason) == LineReading::Entry;
}

namespace {

void fillNode(RemoteNode& node, const ListingEntry& entry) {
  std::memcpy(node.name, entry.name, sizeof node.name);
  std::memcpy(node.dateText, entry.dateText, sizeof node.dateText);
  std::memcpy(node.timeText, entry.timeText, sizeof node.timeText);
}

}  // namespace

void addListingEntry(RemoteTree& tree, const ListingEntry& entry) {
  // A second entry proves the held-back one was a real entry.
  if (RemoteDir* held = tree.heldBack) {
    tree.heldBack = nullptr;
    writeReportEntry(*held);
  }
  const bool first = tree.listingEntries == 0;
  ++tree.listingEntries;
  tree.listingHash = (tree.listingHash ^ entry.signature) * 1099511628211ULL + 1;
  if (entry.isDirectory) {
    RemoteDir* dir = tree.addDirectory();
    fillNode(*dir, entry);
    dir->signature = entry.signature;
    // Some servers answer the listing of a directory they cannot read with
    // the directory's own line; that needs the whole listing to tell apart.
    if (first && !entry.othersCanRead && tree.cursor != nullptr && entry.signature == tree.cursor->signature) {
      tree.heldBack = dir;
      return;
    }
    writeReportEntry(*dir);
    return;
  }
  RemoteFile* file = tree.addFile();
  fillNode(*file, entry);
  file->size = entry.size;
  writeReportEntry(*file);
}

void startListing(RemoteTree& tree) {
  finishListing(tree);
  tree.listingFirstDirectory = tree.directoryCount();
}

namespace {

// A server that shows a link to an ancestor as a directory lists that
// ancestor again under a new name, for ever. Such a listing is the same,
// entry for entry, as the ancestor's. One repeat can be real (`mkdir -p x/x/x`
// with equal times), so only a listing that repeats two ancestors is taken
// for a loop: its entries are reported, its subdirectories are not listed.
constexpr int LoopRepeats = 2;

void cutLoop(RemoteTree& tree) {
  RemoteDir* listed = tree.cursor;
  if (listed == nullptr || tree.listingEntries == 0) return;
  listed->listingHash = tree.listingHash;
  const RemoteDir* ancestor = nullptr;
  int repeats = 0;
  for (RemoteNode* a = listed->parent; a != nullptr && repeats < LoopRepeats; a = a->parent) {
    const auto* dir = static_cast<const RemoteDir*>(a);
    if (dir->listingHash != listed->listingHash) continue;
    ancestor = dir;
    ++repeats;
  }
  if (repeats == LoopRepeats) {
    tree.skipDirectoriesSince(tree.listingFirstDirectory);
    ++tree.loopsCut;
    if (traceOn(TraceBasic)) {
      std::string path;
      std::string again;
      fullPath(listed, path);
      fullPath(ancestor, again);
      tracef(TraceBasic, "Directory %s repeats %s: not descended", path.c_str(), again.c_str());
    }
  }
}

}  // namespace

void finishListing(RemoteTree& tree) {
  if (RemoteDir* held = tree.heldBack) {
    std::string listed;
    fullPath(held->parent, listed);
    if (tree.dropNewestDirectory()) {
      ++tree.unreadableDirectories;
      tracef(TraceBasic, "Can't read directory %s", listed.c_str());
      tree.listingEntries = 0;
    } else {
      tree.heldBack = nullptr;
      writeReportEntry(*held);
    }
  }
  cutLoop(tree);
  tree.heldBack = nullptr;
  tree.listingEntries = 0;
  tree.listingHash = 0;
  tree.listingFirstDirectory = tree.directoryCount();
}

void DataChannel::normaliseLine(char* line) {
  if (line == nullptr) return;
  const std::time_t clock = std::time(nullptr);
  std::tm now{};
  localtime_r(&clock, &now);
  ListingEntry entry;
  if (!parseListingLine(std::string_view(line, strnlen(line, DataAreaSize)), serverKind, now, entry)) return;
  addListingEntry(tree, entry);
}
