// The entries of one session's listings into the remote tree. A listing's
// entries are held until it has ended well (the transfer-complete reply and
// the data connection's close), then go to the tree and the writer together,
// so a listing that breaks off and is tried again adds nothing twice. At that
// end a listing that repeats its ancestors is taken for a link loop;
// where MLSD gives facts, they decide instead: a directory whose unique
// value an ancestor holds is a loop, one whose value stands elsewhere in the
// tree is another path to that directory, listed all the same, so a real
// directory's entries always stand under its own path.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "crawl/resume_journal.h"
#include "tree/listing_normaliser.h"
#include "tree/remote_tree.h"

// Takes the entries the collector lets through, in order, a listing at a
// time: startEntries, writeEntry for each, finishEntries.
class EntryWriter {
 public:
  virtual void startEntries() = 0;
  virtual void writeEntry(const RemoteNode& node, const ListingEntry& entry, std::string_view serverLine) = 0;
  virtual void finishEntries() = 0;
  // A listing whose last line showed the listed directory repeating `ancestor`.
  virtual void loopCut(const RemoteDir* listed, const RemoteDir* ancestor) = 0;
  // A directory whose MLSD `unique` value its ancestor `first` holds: a
  // loop, not descended.
  virtual void uniqueRepeat(const RemoteDir* dir, const RemoteDir* first, std::string_view unique) = 0;
  // A directory whose `unique` value `first`, elsewhere in the tree, showed
  // before: both are listed, and the pair is told.
  virtual void sameDirectory(const RemoteDir* dir, const RemoteDir* first, std::string_view unique) = 0;
  // A directory whose perm fact allows neither listing nor entering.
  virtual void permRefused(const RemoteDir* dir) = 0;
  // A line of the listing that gave no entry and is no known non-entry.
  virtual void notUnderstood(const RemoteDir* listed, std::string_view serverLine) = 0;
  // A directory the settings leave out (Exclude, MaxDepth): true when it is
  // reported but not listed.
  virtual bool leftOut(const RemoteDir* /*dir*/) { return false; }

 protected:
  ~EntryWriter() = default;
};

// A listing of identical content is taken for a link loop only when it
// repeats this many of its ancestors' listings ...
constexpr int LoopRepeats = 24;
// ... or, with at least two repeats, once its path is this long: a loop
// through a long name ends well before the command area cannot hold it.
constexpr int LoopRepeatsAtLength = 2;
constexpr std::size_t LoopPathLength = 400;

class ListingCollector {
 public:
  ListingCollector(RemoteTree& tree, EntryWriter& writer) : tree_(tree), writer_(writer) {}

  // A listing starts (its data connection opened): whatever an earlier
  // attempt held is dropped.
  void startListing();
  // One entry and the line it came from, held until the listing ends.
  void addListingEntry(const ListingEntry& entry, std::string_view serverLine);
  // A line that gave no entry and is no known non-entry, held the same way.
  void addNotUnderstood(std::string_view serverLine) { notUnderstood_.emplace_back(serverLine); }
  // The listing ended well: its entries go to the tree and the writer.
  // Returns how many entries it gave.
  std::size_t finishListing(RemoteDir* listed);
  // The listing broke off: nothing it gave is kept.
  void dropListing();
  // The listing held now, as a journal keeps it; and one taken back from a
  // journal, to be finished as if it had just been read.
  void copyHeld(TurnRecord& out) const;
  void restore(TurnRecord&& from);
  // What finishListing will return for the listing held now.
  std::size_t entriesGiven() const { return lineEnds_.size(); }
  // The listing held now is one directory alone whose line is `listed`'s
  // own: how some servers answer for a directory they cannot read, and
  // also what a real folder of the same name and times shows. Its name,
  // for the session to ask the server which it is; empty for any other.
  std::string_view echoName(const RemoteDir* listed) const;

  // Entries wait for their listing's end.
  bool holdsEntry() const { return !lineEnds_.empty(); }

 private:
  // `exact`: the listing gave unique values, which decide alone.
  void cutLoop(RemoteDir* listed, std::uint64_t hash, std::size_t firstDirectory, bool exact);
  // A directory the listing's facts say not to descend: one whose perm
  // allows neither listing nor entering, or one whose unique value an
  // ancestor holds. It stays in the report; true when it is not to be listed.
  bool keepOut(RemoteDir* dir, const ListingEntry& entry);

  RemoteTree& tree_;
  EntryWriter& writer_;
  // The listing being read; the storage is kept for the next one. Its
  // entries are the first lineEnds_.size() of held_: the ones behind them
  // are kept from earlier listings, so that a name is assigned into
  // storage it had, not allocated for every entry.
  std::vector<ListingEntry> held_;
  std::string lines_;                       // the server's lines, end to end
  std::vector<std::size_t> lineEnds_;       // where each entry's line ends in lines_
  std::vector<std::string> notUnderstood_;
  std::string path_;
};
