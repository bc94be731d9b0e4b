// One reader per listing format. Each takes a line body (no CR or LF at its
// end), says whether the line has its shape, and if so fills a RawEntry.
// The order in which they are tried is the reader's (listing_reader.cpp);
// the header of listing_normaliser.h explains it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tree/server_kind.h"
#include "tree/listing_fields.h"

// EPLF: "+facts,\tname".
bool readEplf(std::string_view line, RawEntry& raw);
// MS-DOS and Windows: "12-22-26  09:15PM  <DIR>  name", "2002-09-02 ...".
bool readMsDos(std::string_view line, RawEntry& raw);
// `ls -l` lines whose every field stands in the fixed columns of the kind
// (Windows NT's own layout, or the Unix one, BSD and OSF/1 one wider).
// `sentLength` is the line's length with its CR: shorter than
// MinColumnLineLength, no line is read by columns. The fields' views point
// into `head`; a line that is not in the columns leaves `raw` as it was.
bool readUnixColumns(std::string_view line, std::size_t sentLength, ServerKind kind, char (&head)[ColumnHeadSize],
                     RawEntry& raw);
// `ls -l` lines read by their fields.
enum class FieldReading {
  NoShape,  // no Unix line
  NoName,   // a Unix line, but without a name
  Entry,
};
FieldReading readUnixFields(std::string_view line, RawEntry& raw);
// VMS: "NAME.EXT;1  5/6  2-JUN-2005 13:47:19  [GROUP,OWNER]  (RWED,...)",
// the time left out, the owner before the size, sizes like "2KB".
bool readVms(std::string_view line, RawEntry& raw);
// A VMS name alone on its line, whose entry goes on on the next line.
bool isVmsWrappedName(std::string_view line);
// MVS datasets ("VOL001 3390 2003/03/17 1 15 FB 80 3120 PS NAME") and
// partitioned members; a member name alone only from an MVS server.
bool readMvs(std::string_view line, ServerKind kind, RawEntry& raw);
// OS/400: "OWNER  4096 05/01/01 09:15:23 *DIR  name/", dates in the order
// of the server job, members as "FILE.FILE/MEMBER.MBR".
bool readOs400(std::string_view line, RawEntry& raw);
// OS/2: "  345  A  12-10-97  12:37  name", "0  DIR  12-10-97 12:37  name",
// also with the year as years since 1900 ("04-23-103").
bool readOs2(std::string_view line, RawEntry& raw);
// Netware: "d [RWCEAFMS] owner  512  Jan 16 18:53  name".
bool readNetware(std::string_view line, RawEntry& raw);

// Shared by the formats: "h:mm" or "hh:mm", optionally with AM or PM (joined
// or as the next token, which `half` then holds); with `seconds`, also
// ":ss" and ":ss.fraction" behind it, which are dropped.
bool readClock(std::string_view token, std::string_view half, bool seconds, RawEntry& raw);
// A year as a line shows it: two digits by TwoDigitYearPivot, four as they are.
int fullYear(int year, std::size_t digits);
// "mm-dd-yy", "mm-dd-yyyy" or "yyyy-mm-dd" (one of '-' and '/' throughout).
bool readNumericDate(std::string_view token, RawEntry& raw);
// A size in bytes, "123", or with a unit of powers of 1024 as `ls -h`
// prints it: "33.5k", "2M".
bool readSizeWithUnit(std::string_view token, std::uint64_t& size);
