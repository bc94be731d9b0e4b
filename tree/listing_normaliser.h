// Turns one line of a listing into one entry: type, size, date, time and
// name, in the forms the tree and the report keep, plus the numbers the
// machine-readable outputs need. Pure: it writes and traces nothing.
//
// Why this is hard: LIST has no defined format. Unix-style servers print
// `ls -l` lines, but each with its own column widths (some leave out the
// group or the owner, some print ISO or numeric dates, sizes with units,
// device numbers instead of a size, octal modes, `ls -F` marks); BSD-derived
// systems are one column wider in the middle. Recent files show a time and no
// year, which has to be guessed from today. Windows servers send MS-DOS lines
// (12-hour times, two- or four-digit years, <DIR>, sizes with separators).
// Then there are whole other worlds: VMS (versions, sizes in blocks, entries
// that wrap onto a second line, sizes with units, no time), MVS (datasets,
// some showing only a few fields, and partitioned members, no byte sizes),
// OS/400 (object types, dates in the server job's order, members named with
// their file), OS/2 (years since 1900), Netware and EPLF. Names may hold
// blanks, tabs, bytes above 0x7F and " -> target" for links, so the name is
// "the rest of the line", never a token. A SYST answer says little: a
// "UNIX" server may send MS-DOS lines. And a server may answer the listing
// of an unreadable directory with a line that repeats the directory itself.
//
// So every line is read by its shape, whatever the server's kind, in the
// first of these ways that fits. The order puts the strictest shapes first,
// so a looser one never takes a line that a stricter one reads right:
//   1. known non-entries: blank, "total N", VMS and MVS headers and trailers;
//   2. EPLF (a '+', facts, a tab: nothing else starts so);
//   3. MS-DOS (a date first, then a time, then <DIR> or a size);
//   4. Unix by fixed columns, only when every field stands in its column
//      (the Windows NT layout for that kind): the columns keep what fields
//      would lose, a blank day or a size that runs into the group;
//   5. Unix by fields: type and permissions (or an octal mode), up to three
//      of link count, owner, group, a size (or major, minor), a date;
//   6. VMS, then MVS datasets and members, OS/400, OS/2 and Netware, each
//      with a shape of its own that no Unix or MS-DOS line has.
// A line that fits none is NotUnderstood: never an entry made of whatever
// stands in some columns.
//
// Names keep every byte of the line but the CR that ends it (tabs, a CR
// inside, a NUL, bytes above 0x7F), whole: a cut name is one the server does
// not have. Two marks are taken off:
// `ls -F`'s '/' behind a directory (no name can end so) and its '*', '|' or
// '=' only where the line's own type says the server added it (an
// executable file, a FIFO, a socket); "notes*" with no x bit stays so. VMS
// directories lose ".DIR;1" so their paths can be listed. A VMS name that
// wraps onto a second line is NotAnEntry here; ListingReader joins the two.
// MLSD lines have their own reader (mlsd_facts.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "tree/server_kind.h"
#include "tree/remote_tree.h"

// Lines shorter than this are no entries when read by fixed columns.
constexpr std::size_t MinColumnLineLength = 56;
// Two-digit years below this are 20xx, the others 19xx.
constexpr int TwoDigitYearPivot = 70;
// An MLSD `unique` value longer than this is not kept (a cut one could
// equal another and cut a real directory as a loop).
constexpr std::size_t MaxUniqueLength = 127;

enum class EntryType { File, Directory, Link, Other };

// What a line gives: an entry; a line that is known to hold none (a total,
// a header, "." or ".."); or a line of no shape the reader knows, which the
// caller counts, since it may be an entry lost.
enum class LineReading { Entry, NotAnEntry, NotUnderstood };

// Everything of an entry but its name, as plain bytes (a journal keeps it so).
struct EntryFacts {
  bool isDirectory = false;  // type == EntryType::Directory
  EntryType type = EntryType::File;
  // The permissions let others read: such a directory can never be the
  // "unreadable" echo of itself.
  bool othersCanRead = false;
  // MLSD only: false when the perm fact allows neither listing (l) nor
  // entering (e); every other line says nothing, so true.
  bool listable = true;
  std::uint64_t size = 0;
  // Hash of type and permissions, link count, owner, group, size, date,
  // time and name; never 0.
  std::uint64_t signature = 0;
  std::uint16_t bareNameLength = 0;    // the name without " -> target"
  std::uint16_t linkTargetOffset = 0;  // where the target starts in `name`; 0: none
  char dateText[DateTextSize] = {};    // "mm/dd/yyyy", empty when unknown
  char timeText[TimeTextSize] = {};    // "hh:mm", or "  :  " when none
  // The same moment as numbers: 0 (date) or -1 (time) where unknown.
  int year = 0, month = 0, day = 0;
  int hour = -1, minute = -1;
  bool yearGuessed = false;  // the line showed a time and no year
  bool utc = false;          // MLSD and EPLF times are UTC; LIST times are the server's
  char unique[MaxUniqueLength + 1] = {};  // MLSD `unique`, lower-cased; empty when not given
};

struct ListingEntry : EntryFacts {
  // The name as the report shows it, "name -> target" for a link whose
  // target the line shows; every byte, as long as the line held it.
  std::string name;

  std::string_view bareName() const { return std::string_view(name).substr(0, bareNameLength); }
  std::string_view linkTarget() const {
    if (linkTargetOffset == 0) return {};
    return std::string_view(name).substr(linkTargetOffset);
  }
};

// Makes `entry` a fresh one. One copy of a blank entry: assigning
// ListingEntry{} builds a temporary and then copies it.
inline void clearEntry(ListingEntry& entry) {
  static const ListingEntry blank{};
  entry = blank;
}

// Reads one listing line (without its LF; a CR at its end is the line end).
// `now` is the local time, for the year of lines that show a time. `reason`
// is set to a short fixed text saying why a line gives no entry.
LineReading readListingLine(std::string_view line, ServerKind kind, const std::tm& now, ListingEntry& out,
                            std::string_view& reason);

// The same, for callers that only need to know whether the line is an
// entry: true exactly when readListingLine gives LineReading::Entry.
bool parseListingLine(std::string_view line, ServerKind kind, const std::tm& now, ListingEntry& out);
