// The state file of a run that can be resumed: an append-only journal beside
// the report, one record per directory done, in the report's order, each
// synced before the next. A run cut off at any moment leaves whole records
// and at most one part of one, which is passed over; the next run with the
// same settings replays the records and goes on from there.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "output/summary.h"
#include "platform/files.h"
#include "tree/listing_normaliser.h"

// What one directory's turn gave: its listing, when it ended well, and what
// its session found missing of it.
struct TurnRecord {
  bool listed = false;
  std::vector<ListingEntry> entries;
  std::string lines;                   // the server's lines, end to end
  std::vector<std::size_t> lineEnds;   // where each entry's line ends in `lines`
  std::vector<std::string> notUnderstood;
  struct Missing {
    MissingReason reason = MissingReason::Refused;
    std::string detail;
  };
  std::vector<Missing> missing;
};

class ResumeJournal {
 public:
  // Opens the journal at `path` for a run whose settings are `identity`.
  // The records of an earlier run with the same identity are kept in
  // `replay`; any other journal is started afresh. 0 or the system's error.
  int open(const std::string& path, std::string_view identity, std::vector<TurnRecord>& replay);
  // Appends one record and syncs it. 0 or the system's error.
  int append(const TurnRecord& record);
  // The run is complete: the journal goes.
  void remove();
  bool isOpen() const { return file_.isOpen(); }
  // No more records after a failed write: a torn one ends what is read back.
  // The file stays, for remove() at the end of a complete run.
  void stopWriting() { file_.close(); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  plat::File file_;
};
