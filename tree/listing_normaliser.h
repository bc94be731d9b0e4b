// Turns one line of a LIST reply into one entry: type, size, date, time and
// name, in the forms the tree and the report keep.
//
// Why this is hard: LIST has no defined format. Unix-style servers print
// `ls -l` lines, but each with its own column widths (some leave out the
// group), so fixed columns are right only for some of them; BSD-derived
// systems are one column wider in the middle. Recent files show a time and no
// year, which has to be guessed from today. Windows servers may send MS-DOS
// lines instead (12-hour times, two-digit years, <DIR>). Names may hold
// blanks, bytes above 0x7F and " -> target" for links, so the name is
// "the rest of the line", never a token. And a server may answer the listing
// of an unreadable directory with a line that repeats the directory itself.
//
// So a line is read in the first way that fits: MS-DOS; fixed columns when
// every field stands in its column; by fields; and, for a line of 56 bytes or
// more that fits nothing, by fixed columns whatever stands there.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string_view>

#include "tree/server_kind.h"
#include "tree/remote_tree.h"

// Lines shorter than this are no entries when read by fixed columns.
constexpr std::size_t MinColumnLineLength = 56;
// Two-digit MS-DOS years below this are 20xx, the others 19xx.
constexpr int TwoDigitYearPivot = 70;

struct ListingEntry {
  bool isDirectory = false;
  // The permissions let others read: such a directory can never be the
  // "unreadable" echo of itself.
  bool othersCanRead = false;
  std::uint64_t size = 0;
  // Hash of type and permissions, link count, owner, group, size, date,
  // time and name; never 0.
  std::uint64_t signature = 0;
  char name[NameSize] = {};  // at most MaxNameLength bytes; longer names are cut
  char dateText[DateTextSize] = {};
  char timeText[TimeTextSize] = {};
};

// Reads one listing line (without its LF; a CR at its end is allowed).
// `now` is the local time, for the year of lines that show a time. False for
// a line that is no entry: too short, ".", "..", an empty name, "total 12".
bool parseListingLine(std::string_view line, ServerKind kind, const std::tm& now, ListingEntry& out);
