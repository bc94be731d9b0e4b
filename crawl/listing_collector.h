// The entries of one session's listings into the remote tree: each goes to
// the entry writer as it arrives, except a first entry that may only repeat
// the listed directory (held back until the listing shows what it is), and
// a listing that repeats two ancestors has its subdirectories skipped.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tree/listing_normaliser.h"
#include "tree/remote_tree.h"

// Takes the entries the collector lets through, in order.
class EntryWriter {
 public:
  // `entry` is what the listing line said of `node`, `line` the line itself.
  virtual void writeEntry(const RemoteNode& node, const ListingEntry& entry, std::string_view line) = 0;

 protected:
  ~EntryWriter() = default;
};

// What the inventory lacks, counted by the collectors and the sessions.
struct CrawlCounts {
  int givenUp = 0;     // no data connection after every retry, or a path too long
  int unreadable = 0;  // refused by the server, or a listing that only echoed itself
  int loopsCut = 0;    // listings that repeated their ancestors
  std::uint64_t skippedDirectories = 0;  // found in a loop's listing, never to be listed
};

// How far the run has got, for the progress line and the summary.
struct CrawlProgress {
  std::uint64_t listed = 0;   // listings read to their end
  std::uint64_t queued = 0;   // directories found and not yet handed to a session
  std::uint64_t entries = 0;  // written to the report
  std::uint64_t bytes = 0;    // the sum of the non-directories' sizes
  std::uint64_t retries = 0;  // listings tried again after 425
};

class ListingCollector {
 public:
  ListingCollector(RemoteTree& tree, EntryWriter& writer, CrawlCounts& counts)
      : tree_(tree), writer_(writer), counts_(counts) {}

  // When a listing's data connection opens and when it ends. At the end, a
  // held-back first entry that stayed the only one means the directory could
  // not be read: it adds no entry, and "Can't read directory %s" is traced
  // under TraceBasic.
  void startListing(RemoteDir* listed);
  void finishListing(RemoteDir* listed);
  // Puts one entry under `listed` and passes it to the writer.
  void addListingEntry(RemoteDir* listed, const ListingEntry& entry, std::string_view line);

  // A first entry waits for the rest of its listing.
  bool holdsEntry() const { return heldBack_ != nullptr; }

 private:
  void cutLoop(RemoteDir* listed);

  RemoteTree& tree_;
  EntryWriter& writer_;
  CrawlCounts& counts_;
  // The listing being read: the entries it gave so far, and its first
  // entry while that may only repeat the listed directory (not written yet).
  std::uint32_t entries_ = 0;
  RemoteDir* heldBack_ = nullptr;
  ListingEntry heldEntry_;  // what its line said, and the line
  std::string heldLine_;
  std::uint64_t hash_ = 0;              // of the entries so far
  std::size_t firstDirectory_ = 0;      // directories before this listing
};
