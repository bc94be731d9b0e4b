// Listing lines as servers send them, and the entry each must give.
#include "tree/listing_normaliser.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>


namespace {

struct Day {
  int year, month, day;
};

std::tm at(Day d) {
  std::tm t{};
  t.tm_year = d.year - 1900;
  t.tm_mon = d.month - 1;
  t.tm_mday = d.day;
  t.tm_hour = 12;
  return t;
}

constexpr Day Today{2026, 12, 23};
constexpr Day In1997{1997, 6, 1};
constexpr std::uint64_t MaxSize = 18446744073709551615ULL;

struct Row {
  std::string line;
  ServerKind kind;
  Day now;
  bool entry;  // false: the line gives no entry
  bool directory;
  std::uint64_t size;
  const char* date;
  const char* time;
  std::string name;
};

std::string repeat(char c, std::size_t n) { return std::string(n, c); }
const std::string Name255 = repeat('n', 255);
const std::string Name256 = repeat('m', 256);
// Field-read prefix of a vsftpd file line; the name follows.
const std::string Vsftpd = "-rw-r--r--    1 1000     1000            5 Dec 22 10:00 ";

const std::vector<Row> Rows = {
    // The worked example, in its columns, with the CR the server sends.
    {"-rw-r--r--   1 root     other      12345 Jan 15 12:34 README\r", KindUnix, In1997, true, false, 12345,
     "01/15/1997", "12:34", "README"},
    // Its directory line: a year, and a day of blank and 8.
    {"drwxr-xr-x   2 root     other        512 Nov  8  1996 pub", KindUnix, In1997, true, true, 0, "11/08/1996",
     "  :  ", "pub"},
    // Size without digits reads only by columns; at 55 bytes the line is too short for them.
    {"-rw-r--r--   1 root     other      abcde Jan 15 12:34 X", KindUnix, In1997, false},
    // The same at 56 bytes is an entry of size 0.
    {"-rw-r--r--   1 root     other      abcde Jan 15 12:34 XY", KindUnix, In1997, true, false, 0, "01/15/1997",
     "12:34", "XY"},
    // A day of two blanks gives day 00.
    {"drwxr-xr-x   2 root     other        512 Nov     1996 pub", KindUnix, In1997, true, true, 0, "11/00/1996",
     "  :  ", "pub"},
    // "." and ".." are no entries; a name that only begins with a dot is one.
    {"drwxr-xr-x   2 root     other        512 Nov  8  1996 .", KindUnix, In1997, false},
    {"drwxr-xr-x   2 root     other        512 Nov  8  1996 ..\r", KindUnix, In1997, false},
    {"-rw-r--r--   1 root     other        120 Nov  8  1996 .profile", KindUnix, In1997, true, false, 120,
     "11/08/1996", "  :  ", ".profile"},
    // Blanks inside and at the end of a name are kept.
    {"-rw-r--r--   1 root     other        100 Jan 15 12:34 a b.txt \r", KindUnix, In1997, true, false, 100,
     "01/15/1997", "12:34", "a b.txt "},
    // A link keeps " -> target" and its own size.
    {"lrwxrwxrwx   1 root     other          7 Jan 15 12:34 bin -> usr/bin", KindUnix, In1997, true, false, 7,
     "01/15/1997", "12:34", "bin -> usr/bin"},
    // A lower-case month is still a month.
    {"-rw-r--r--   1 root     other        100 jan 15 12:34 lower", KindUnix, In1997, true, false, 100,
     "01/15/1997", "12:34", "lower"},
    // BSD: one column more in the group; everything from the size on stands one further right.
    {"-rw-r--r--   1 root     other       12345 Jan 15 12:34 README", KindUnixBsd, In1997, true, false, 12345,
     "01/15/1997", "12:34", "README"},
    // OSF/1 likewise, with a blank day that only the columns can read.
    {"drwxr-xr-x   2 root     other         512 Nov     1996 pub", KindUnixOsf1, In1997, true, true, 0,
     "11/00/1996", "  :  ", "pub"},
    // vsftpd: link count in 4, owner and group in 8, size in 8 and wider.
    {"drwxr-xr-x    2 0        0            4096 Dec 22 10:00 pub", KindUnix, Today, true, true, 0, "12/22/2026",
     "10:00", "pub"},
    // vsftpd: a 5 GiB file, beyond 32 bits.
    {"-rw-r--r--    1 1000     1000     5368709120 Dec 22 10:00 big.iso", KindUnix, Today, true, false,
     5368709120ULL, "12/22/2026", "10:00", "big.iso"},
    // pyftpdlib: group in 8, size at 33.
    {"drwxr-xr-x   2 root     root         4096 Dec 22 10:00 pub", KindUnix, Today, true, true, 0, "12/22/2026",
     "10:00", "pub"},
    // pyftpdlib: a real line shorter than 56 bytes is not lost.
    {"-rw-r--r--   1 owner group 0 Dec 22 10:00 a", KindUnix, Today, true, false, 0, "12/22/2026", "10:00", "a"},
    // proftpd.
    {"drwxr-xr-x   2 ftp      ftp          4096 Dec 22 10:00 pub", KindUnix, Today, true, true, 0, "12/22/2026",
     "10:00", "pub"},
    // pure-ftpd: owner and group in 10.
    {"drwxr-xr-x    2 1000       1000             4096 Dec 22 10:00 pub", KindUnix, Today, true, true, 0,
     "12/22/2026", "10:00", "pub"},
    // Month in its column but a size that runs left out of its own: the fields decide.
    {"-rw-r--r--   1 root     other  123456789 Jan 15 12:34 xy", KindUnix, In1997, true, false, 123456789,
     "01/15/1997", "12:34", "xy"},
    // An owner named like a month, and a name that looks like a date.
    {"-rw-r--r-- 1 may may 100 Dec 22 10:00 Jan  5  2020 x", KindUnix, Today, true, false, 100, "12/22/2026",
     "10:00", "Jan  5  2020 x"},
    // Group omitted, a year.
    {"-rw-r--r--   1 owner  1234 Jan  5  2020 x", KindUnix, Today, true, false, 1234, "01/05/2020", "  :  ", "x"},
    // A server on a BSD system that writes its own widths reads by fields like any other.
    {"drwxr-xr-x    2 0        0            4096 Dec 22 10:00 pub", KindUnixBsd, Today, true, true, 0,
     "12/22/2026", "10:00", "pub"},
    // A size of 2^32 is kept exactly; one beyond 64 bits saturates.
    {"-rw-r--r--    1 0        0        4294967296 Dec 22 10:00 four", KindUnix, Today, true, false, 4294967296ULL,
     "12/22/2026", "10:00", "four"},
    {"-rw-r--r--    1 0        0        99999999999999999999999 Dec 22 10:00 huge", KindUnix, Today, true, false,
     MaxSize, "12/22/2026", "10:00", "huge"},
    // A one-digit hour is written with its leading zero.
    {"-rw-r--r-- 1 0 0 5 Dec 22 9:05 early", KindUnix, Today, true, false, 5, "12/22/2026", "09:05", "early"},
    // Year rule: tomorrow is still this year (time zones), two days ahead is last year's.
    {Vsftpd.substr(0, 47) + "24 10:00 soon", KindUnix, Today, true, false, 5, "12/24/2026", "10:00", "soon"},
    {Vsftpd.substr(0, 47) + "25 10:00 later", KindUnix, Today, true, false, 5, "12/25/2025", "10:00", "later"},
    // Year rule in the columns too: on New Year's Day a December time is last year's.
    {"-rw-r--r--   1 root     other        100 Dec 31 23:59 eve", KindUnix, Day{2027, 1, 1}, true, false, 100,
     "12/31/2026", "23:59", "eve"},
    // UTF-8 and Latin-1 bytes stay in the name.
    {Vsftpd + "caf\xc3\xa9 \xe2\x98\x95.txt", KindUnix, Today, true, false, 5, "12/22/2026", "10:00",
     "caf\xc3\xa9 \xe2\x98\x95.txt"},
    {Vsftpd + "\xe9t\xe9", KindUnix, Today, true, false, 5, "12/22/2026", "10:00", "\xe9t\xe9"},
    // A control byte ends the name.
    {Vsftpd + "a\tb", KindUnix, Today, true, false, 5, "12/22/2026", "10:00", "a"},
    // The name is everything after the single blank behind the time.
    {Vsftpd + " lead", KindUnix, Today, true, false, 5, "12/22/2026", "10:00", " lead"},
    // Names of 255 bytes are kept whole, with or without a CR; a longer one is cut to 255.
    {Vsftpd + Name255, KindUnix, Today, true, false, 5, "12/22/2026", "10:00", Name255},
    {Vsftpd + Name255 + "\r", KindUnix, Today, true, false, 5, "12/22/2026", "10:00", Name255},
    {Vsftpd + Name256, KindUnix, Today, true, false, 5, "12/22/2026", "10:00", Name256.substr(0, 255)},
    {Vsftpd + Name256 + "\r", KindUnix, Today, true, false, 5, "12/22/2026", "10:00", Name256.substr(0, 255)},
    // A line of 9999 bytes is read safely; its name is cut.
    {Vsftpd + repeat('z', 9999 - Vsftpd.size()), KindUnix, Today, true, false, 5, "12/22/2026", "10:00",
     repeat('z', 255)},
    // MS-DOS: <DIR>, a PM time, a two-digit year below the pivot.
    {"12-22-26  09:15PM       <DIR>          pub", KindWindowsNT, Today, true, true, 0, "12/22/2026", "21:15", "pub"},
    // MS-DOS from a server of any kind, with a size and a name with blanks.
    {"12-22-26  09:15AM                 1234 read me.txt\r", KindUnix, Today, true, false, 1234, "12/22/2026",
     "09:15", "read me.txt"},
    // MS-DOS: 12 AM is midnight, 12 PM noon; four-digit years; a 5 GiB size.
    {"01-05-1999  12:00AM           5368709120 x.iso", KindUnknown, Today, true, false, 5368709120ULL,
     "01/05/1999", "00:00", "x.iso"},
    {"01-05-1999  12:30PM       <DIR>          noon", KindWindowsNT, Today, true, true, 0, "01/05/1999", "12:30",
     "noon"},
    // MS-DOS pivot: 69 is 2069, 70 is 1970; a 24-hour time is taken as it is.
    {"12-22-69  21:15       <DIR>          late", KindWindowsNT, Today, true, true, 0, "12/22/2069", "21:15",
     "late"},
    {"12-22-70  09:15PM       <DIR>          early", KindWindowsNT, Today, true, true, 0, "12/22/1970", "21:15",
     "early"},
    // Windows NT after SITE DIRSTYLE: its own fixed columns, name at 59.
    {"drwxrwxrwx   1 owner    group               0 Dec 22 10:00 pub", KindWindowsNT, Today, true, true, 0,
     "12/22/2026", "10:00", "pub"},
    // A Windows NT line that ends before its name column and reads by no fields gives nothing.
    {"-rwxrwxrwx   1 owner    group           abcde Dec 22 10:00", KindWindowsNT, Today, false},
    // No entries: the total line, an empty line, a lone CR.
    {"total 12", KindUnix, Today, false},
    {"", KindUnix, Today, false},
    {"\r", KindUnix, Today, false},
    // A line with fields but no name is no entry, though columns would find one.
    {Vsftpd + "\r", KindUnix, Today, false},
    // A name of one blank is a name.
    {"-rw-r--r--   1 root     other        100 Jan 15 12:34  ", KindUnix, Today, true, false, 100, "01/15/2026",
     "12:34", " "},
    // A long line of no known shape is read by the columns, as before: a file, no month, a "time"
    // from column 48 and the year of the clock, the name from column 54.
    {"This line is a message of the server and no listing entry at all", KindUnix, Today, true, false, 0,
     "//2026", "ing e", "try at all"},
};

TEST(ListingNormaliser, ReadsEveryKindOfLine) {
  for (std::size_t i = 0; i < Rows.size(); ++i) {
    const Row& row = Rows[i];
    SCOPED_TRACE("row " + std::to_string(i) + ": " + row.line.substr(0, 80));
    ListingEntry entry;
    const bool parsed = parseListingLine(row.line, row.kind, at(row.now), entry);
    ASSERT_EQ(parsed, row.entry);
    if (!parsed) continue;
    EXPECT_EQ(entry.isDirectory, row.directory);
    EXPECT_EQ(entry.size, row.size);
    EXPECT_STREQ(entry.dateText, row.date);
    EXPECT_STREQ(entry.timeText, row.time);
    EXPECT_EQ(std::string(entry.name), row.name);
  }
}

// Every prefix of a long odd line, and bytes of every value, must be safe
// (ASan watches) and never give a name beyond 255 bytes.
TEST(ListingNormaliser, SurvivesEveryPrefixAndByte) {
  std::string line = "drwxr-xr-x   2 root     other        512 Nov  8  1996 ";
  for (int b = 1; b < 256; ++b) line.push_back(static_cast<char>(b));
  line += repeat('q', 400);
  for (ServerKind kind : {KindUnix, KindUnixBsd, KindWindowsNT}) {
    for (std::size_t n = 0; n <= line.size(); ++n) {
      ListingEntry entry;
      if (parseListingLine(std::string_view(line).substr(0, n), kind, at(Today), entry)) {
        EXPECT_LE(std::strlen(entry.name), MaxNameLength);
        EXPECT_LE(std::strlen(entry.dateText), DateTextSize - 1);
      }
    }
  }
}

}  // namespace
