// What changed since the last complete inventory: <Dir>/RIVAZ/<Name>.changes.jsonl,
// one record per entry added, removed or changed (type, size, time, link
// target), with the old and the new values. Both reports are read as they
// lie on the disk and merged a directory at a time: a directory's lines
// stand together, and directories come in the breadth-first order of the
// walk, which two walks of nearly the same tree share. So the comparison
// holds two directories' lines and one number per directory, never a
// whole report.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

struct ChangeCounts {
  std::uint64_t added = 0;
  std::uint64_t removed = 0;
  std::uint64_t changed = 0;
};

struct ChangesOutcome {
  bool written = false;
  std::string comparedWith;  // the earlier report; empty when there was none to use
  std::string reason;        // why none was written; empty when one was
  ChangeCounts counts;
  std::string error;         // a file that could not be read or written: shown, the run not complete
};

// Compares `earlier` (the last complete inventory) with `current` (the
// complete report just ended) and replaces `changesPath` with the changes,
// whole. Writes nothing, and says why, when `earlier` is missing, has no end
// marker, or inventories another Path; a stale changes file is removed then.
ChangesOutcome writeChanges(const std::string& earlier, const std::string& current, const std::string& changesPath);

// One entry line of a report, as its columns give it.
struct ReportEntry {
  std::string_view date;    // "mm/dd/yyyy", as written
  std::string_view time;    // "hh:mm" or "  :  "
  std::string_view size;    // digits, or "<DIR>"
  std::string_view path;    // without " -> target"
  std::string_view target;  // links only
};
// False for a line that is no entry (the header, the empty line, the end marker).
bool readReportEntry(std::string_view line, ReportEntry& entry);
