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

#include "tree/listing_reader.h"
#include "tree/mlsd_facts.h"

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

// What a line must give: a reading, and for an entry its report fields.
struct Want {
  LineReading reading;
  EntryType type = EntryType::File;
  std::uint64_t size = 0;
  const char* date = "";
  const char* time = "";
  std::string name;
};

Want file(std::uint64_t size, const char* date, const char* time, std::string name) {
  return {LineReading::Entry, EntryType::File, size, date, time, std::move(name)};
}
Want dir(const char* date, const char* time, std::string name) {
  return {LineReading::Entry, EntryType::Directory, 0, date, time, std::move(name)};
}
Want link(std::uint64_t size, const char* date, const char* time, std::string name) {
  return {LineReading::Entry, EntryType::Link, size, date, time, std::move(name)};
}
Want other(std::uint64_t size, const char* date, const char* time, std::string name) {
  return {LineReading::Entry, EntryType::Other, size, date, time, std::move(name)};
}
const Want NotAnEntry{LineReading::NotAnEntry};
const Want NotUnderstood{LineReading::NotUnderstood};

struct Row {
  std::string line;
  ServerKind kind;
  Day now;
  Want want;
};

std::string repeat(char c, std::size_t n) { return std::string(n, c); }
const std::string Name255 = repeat('n', 255);
const std::string Name256 = repeat('m', 256);
// 140 Cyrillic letters: 280 bytes of UTF-8, a name NTFS and HFS+ allow.
std::string cyrillic(std::size_t letters) {
  std::string out;
  for (std::size_t i = 0; i < letters; ++i) out += "\xD0\xB6";  // zhe
  return out;
}
const std::string Cyrillic140 = cyrillic(140);
// Field-read prefix of a vsftpd file line; the name follows.
const std::string Vsftpd = "-rw-r--r--    1 1000     1000            5 Dec 22 10:00 ";
constexpr const char* NoTime = "  :  ";

const std::vector<Row> Rows = {
    // ---- Unix, as the fixed columns read it and as real servers send it
    // The worked example, in its columns, with the CR the server sends.
    {"-rw-r--r--   1 root     other      12345 Jan 15 12:34 README\r", KindUnix, In1997,
     file(12345, "01/15/1997", "12:34", "README")},
    // Its directory line: a year, and a day of blank and 8.
    {"drwxr-xr-x   2 root     other        512 Nov  8  1996 pub", KindUnix, In1997, dir("11/08/1996", NoTime, "pub")},
    // Size without digits reads only by columns; at 55 bytes the line is too short for them, and no
    // other format fits it.
    {"-rw-r--r--   1 root     other      abcde Jan 15 12:34 X", KindUnix, In1997, NotUnderstood},
    // The same at 56 bytes stands in the columns: an entry of size 0.
    {"-rw-r--r--   1 root     other      abcde Jan 15 12:34 XY", KindUnix, In1997,
     file(0, "01/15/1997", "12:34", "XY")},
    // A day of two blanks gives day 00.
    {"drwxr-xr-x   2 root     other        512 Nov     1996 pub", KindUnix, In1997, dir("11/00/1996", NoTime, "pub")},
    // "." and ".." are no entries; a name that only begins with a dot is one.
    {"drwxr-xr-x   2 root     other        512 Nov  8  1996 .", KindUnix, In1997, NotAnEntry},
    {"drwxr-xr-x   2 root     other        512 Nov  8  1996 ..\r", KindUnix, In1997, NotAnEntry},
    {"-rw-r--r--   1 root     other        120 Nov  8  1996 .profile", KindUnix, In1997,
     file(120, "11/08/1996", NoTime, ".profile")},
    // Blanks inside and at the end of a name are kept.
    {"-rw-r--r--   1 root     other        100 Jan 15 12:34 a b.txt \r", KindUnix, In1997,
     file(100, "01/15/1997", "12:34", "a b.txt ")},
    // A link keeps " -> target" and its own size.
    {"lrwxrwxrwx   1 root     other          7 Jan 15 12:34 bin -> usr/bin", KindUnix, In1997,
     link(7, "01/15/1997", "12:34", "bin -> usr/bin")},
    // A lower-case month is still a month.
    {"-rw-r--r--   1 root     other        100 jan 15 12:34 lower", KindUnix, In1997,
     file(100, "01/15/1997", "12:34", "lower")},
    // BSD: one column more in the group; everything from the size on stands one further right.
    {"-rw-r--r--   1 root     other       12345 Jan 15 12:34 README", KindUnixBsd, In1997,
     file(12345, "01/15/1997", "12:34", "README")},
    // OSF/1 likewise, with a blank day that only the columns can read.
    {"drwxr-xr-x   2 root     other         512 Nov     1996 pub", KindUnixOsf1, In1997,
     dir("11/00/1996", NoTime, "pub")},
    // vsftpd: link count in 4, owner and group in 8, size in 8 and wider.
    {"drwxr-xr-x    2 0        0            4096 Dec 22 10:00 pub", KindUnix, Today, dir("12/22/2026", "10:00", "pub")},
    // vsftpd: a 5 GiB file, beyond 32 bits.
    {"-rw-r--r--    1 1000     1000     5368709120 Dec 22 10:00 big.iso", KindUnix, Today,
     file(5368709120ULL, "12/22/2026", "10:00", "big.iso")},
    // pyftpdlib: group in 8, size at 33.
    {"drwxr-xr-x   2 root     root         4096 Dec 22 10:00 pub", KindUnix, Today, dir("12/22/2026", "10:00", "pub")},
    // pyftpdlib: a real line shorter than 56 bytes is not lost.
    {"-rw-r--r--   1 owner group 0 Dec 22 10:00 a", KindUnix, Today, file(0, "12/22/2026", "10:00", "a")},
    // proftpd.
    {"drwxr-xr-x   2 ftp      ftp          4096 Dec 22 10:00 pub", KindUnix, Today, dir("12/22/2026", "10:00", "pub")},
    // pure-ftpd: owner and group in 10.
    {"drwxr-xr-x    2 1000       1000             4096 Dec 22 10:00 pub", KindUnix, Today,
     dir("12/22/2026", "10:00", "pub")},
    // Month in its column but a size that runs left out of its own: the fields decide.
    {"-rw-r--r--   1 root     other  123456789 Jan 15 12:34 xy", KindUnix, In1997,
     file(123456789, "01/15/1997", "12:34", "xy")},
    // An owner named like a month, and a name that looks like a date.
    {"-rw-r--r-- 1 may may 100 Dec 22 10:00 Jan  5  2020 x", KindUnix, Today,
     file(100, "12/22/2026", "10:00", "Jan  5  2020 x")},
    // Group omitted, a year.
    {"-rw-r--r--   1 owner  1234 Jan  5  2020 x", KindUnix, Today, file(1234, "01/05/2020", NoTime, "x")},
    // Owner and group omitted: a link count and the size.
    {"-rw-r--r--   1   1234 Jan  5  2020 lonely", KindUnix, Today, file(1234, "01/05/2020", NoTime, "lonely")},
    // No link count: owner and group only.
    {"-rw-r--r-- owner group 77 Jan  5  2020 nolinks", KindUnix, Today, file(77, "01/05/2020", NoTime, "nolinks")},
    // A server on a BSD system that writes its own widths reads by fields like any other.
    {"drwxr-xr-x    2 0        0            4096 Dec 22 10:00 pub", KindUnixBsd, Today,
     dir("12/22/2026", "10:00", "pub")},
    // A size of 2^32 is kept exactly, and the largest below 2^64 - 1; one
    // that does not fit 64 bits would be a wrong number: not understood.
    {"-rw-r--r--    1 0        0        4294967296 Dec 22 10:00 four", KindUnix, Today,
     file(4294967296ULL, "12/22/2026", "10:00", "four")},
    {"-rw-r--r--    1 0        0        18446744073709551614 Dec 22 10:00 big", KindUnix, Today,
     file(MaxSize - 1, "12/22/2026", "10:00", "big")},
    {"-rw-r--r--    1 0        0        99999999999999999999999 Dec 22 10:00 huge", KindUnix, Today, NotUnderstood},
    {"-rw-r--r--    1 0        0        18446744073709551616 Dec 22 10:00 past", KindUnix, Today, NotUnderstood},
    // A unit that takes the size past 64 bits, as ls -h could print it.
    {"-rw-r--r-- 1 user group 16383P Dec 22 10:00 units", KindUnix, Today,
     file(16383ULL << 50, "12/22/2026", "10:00", "units")},
    {"-rw-r--r-- 1 user group 16384P Dec 22 10:00 units", KindUnix, Today, NotUnderstood},
    {"-rw-r--r-- 1 user group 999999P Dec 22 10:00 units", KindUnix, Today, NotUnderstood},
    // A one-digit hour is written with its leading zero.
    {"-rw-r--r-- 1 0 0 5 Dec 22 9:05 early", KindUnix, Today, file(5, "12/22/2026", "09:05", "early")},
    // Year rule: tomorrow is still this year (time zones), two days ahead is last year's.
    {Vsftpd.substr(0, 47) + "24 10:00 soon", KindUnix, Today, file(5, "12/24/2026", "10:00", "soon")},
    {Vsftpd.substr(0, 47) + "25 10:00 later", KindUnix, Today, file(5, "12/25/2025", "10:00", "later")},
    // Year rule in the columns too: on New Year's Day a December time is last year's.
    {"-rw-r--r--   1 root     other        100 Dec 31 23:59 eve", KindUnix, Day{2027, 1, 1},
     file(100, "12/31/2026", "23:59", "eve")},
    // UTF-8 and Latin-1 bytes stay in the name.
    {Vsftpd + "caf\xc3\xa9 \xe2\x98\x95.txt", KindUnix, Today,
     file(5, "12/22/2026", "10:00", "caf\xc3\xa9 \xe2\x98\x95.txt")},
    {Vsftpd + "\xe9t\xe9", KindUnix, Today, file(5, "12/22/2026", "10:00", "\xe9t\xe9")},
    // A tab is part of the name, by fields and by columns.
    {Vsftpd + "a\tb", KindUnix, Today, file(5, "12/22/2026", "10:00", "a\tb")},
    {"-rw-r--r--   1 root     other        100 Jan 15 12:34 tab\there.txt\r", KindUnix, In1997,
     file(100, "01/15/1997", "12:34", "tab\there.txt")},
    // A CR inside a name stays; only the one at the very end is the line's end.
    {Vsftpd + "cr\rinside\r", KindUnix, Today, file(5, "12/22/2026", "10:00", "cr\rinside")},
    {Vsftpd + "two\r\r", KindUnix, Today, file(5, "12/22/2026", "10:00", "two\r")},
    // Other control bytes, too.
    {Vsftpd + "bell\x07" "esc\x1b", KindUnix, Today, file(5, "12/22/2026", "10:00", "bell\x07" "esc\x1b")},
    // The name is everything after the single blank behind the time.
    {Vsftpd + " lead", KindUnix, Today, file(5, "12/22/2026", "10:00", " lead")},
    // Names are kept whole, with or without a CR, past 255 bytes too: a cut
    // one names nothing on the server (and a Cyrillic one is cut mid-letter).
    {Vsftpd + Name255, KindUnix, Today, file(5, "12/22/2026", "10:00", Name255)},
    {Vsftpd + Name255 + "\r", KindUnix, Today, file(5, "12/22/2026", "10:00", Name255)},
    {Vsftpd + Name256, KindUnix, Today, file(5, "12/22/2026", "10:00", Name256)},
    {Vsftpd + Name256 + "\r", KindUnix, Today, file(5, "12/22/2026", "10:00", Name256)},
    {Vsftpd + Cyrillic140 + "\r", KindUnix, Today, file(5, "12/22/2026", "10:00", Cyrillic140)},
    {"12-22-26  09:15PM       <DIR>          " + Cyrillic140 + "\r", KindWindowsNT, Today,
     dir("12/22/2026", "21:15", Cyrillic140)},
    // A line of 9999 bytes is read safely, its name whole.
    {Vsftpd + repeat('z', 9999 - Vsftpd.size()), KindUnix, Today,
     file(5, "12/22/2026", "10:00", repeat('z', 9999 - Vsftpd.size()))},
    // A NUL is a byte of the name: cut there, "pub\0old" would be "pub".
    {Vsftpd + std::string("pub\0old\r", 8), KindUnix, Today, file(5, "12/22/2026", "10:00", std::string("pub\0old", 7))},
    {"drwxr-xr-x    2 0        0            6 Dec 22 10:00 " + std::string("pub\0old", 7), KindUnix, Today,
     dir("12/22/2026", "10:00", std::string("pub\0old", 7))},
    // A name of one blank is a name.
    {"-rw-r--r--   1 root     other        100 Jan 15 12:34  ", KindUnix, Today,
     file(100, "01/15/2026", "12:34", " ")},
    // ACL mark behind the permissions.
    {"-rw-r--r--+  1 user     staff        100 Jan 15 12:34 acl", KindUnix, Today,
     file(100, "01/15/2026", "12:34", "acl")},

    // ---- Unix variants, read by their fields
    // Numeric month, with a year and with a time.
    {"-rw-r--r--   1 user  staff   2048  3 14 2019 notes.txt", KindUnix, Today,
     file(2048, "03/14/2019", NoTime, "notes.txt")},
    {"-rw-r--r--   1 user  staff   2048 12  1 09:30 today.txt", KindUnix, Today,
     file(2048, "12/01/2026", "09:30", "today.txt")},
    // mm-dd and a year; mm-dd and a time.
    {"-rw-r--r--   1 root  other    531 09-26 2000 README", KindUnix, Today, file(531, "09/26/2000", NoTime, "README")},
    {"drwxr-xr-x   2 root  other    512 11-30 17:45 logs", KindUnix, Today, dir("11/30/2026", "17:45", "logs")},
    // ISO dates (ls --time-style=long-iso), the line of the issue that came out as garbage.
    {"-rw-r--r--   1 owner    group         123 2020-01-01 10:00 iso", KindUnix, Today,
     file(123, "01/01/2020", "10:00", "iso")},
    // ISO with seconds, and full-iso with a fraction and a zone.
    {"-rw-r--r-- 1 user group 4096 2005-06-07 21:22:33 sec.txt", KindUnix, Today,
     file(4096, "06/07/2005", "21:22", "sec.txt")},
    {"-rw-r--r-- 1 user group 4096 2005-06-07 21:22:33.123456789 +0200 full.txt", KindUnix, Today,
     file(4096, "06/07/2005", "21:22", "full.txt")},
    // An ISO date that is no date is no date.
    {"-rw-r--r-- 1 user group 4096 2005-02-30 21:22 bad", KindUnix, Today, NotUnderstood},
    // Sizes with units (ls -h): powers of 1024.
    {"-rw-r--r-- 1 user group 33.5k Jan  5  2020 report.pdf", KindUnix, Today,
     file(34304, "01/05/2020", NoTime, "report.pdf")},
    {"-rw-r--r-- 1 user group 2M Jan  5  2020 big", KindUnix, Today, file(2097152, "01/05/2020", NoTime, "big")},
    {"drwxr-xr-x 2 user group 4.0K Dec 20 10:00 docs", KindUnix, Today, dir("12/20/2026", "10:00", "docs")},
    // Device lines: "major, minor" in place of the size, apart or joined; in the size columns too.
    {"crw-rw-rw-   1 root     root       1,   3 Jan 15 12:34 null", KindUnix, Today,
     other(0, "01/15/2026", "12:34", "null")},
    {"crw-rw-rw-   1 root     root       1,  3 Jan 15 12:34 null", KindUnix, Today,
     other(0, "01/15/2026", "12:34", "null")},
    {"brw-rw---- 1 root disk 8,0 Jan 15 12:34 sda", KindUnix, Today, other(0, "01/15/2026", "12:34", "sda")},
    // Octal modes: a file, a directory, a link.
    {"0100644   1 user group 1234 Jan  5  2020 octal.txt", KindUnix, Today,
     file(1234, "01/05/2020", NoTime, "octal.txt")},
    {"040755 2 user group 4096 Dec 20 10:00 octdir", KindUnix, Today, dir("12/20/2026", "10:00", "octdir")},
    {"0120777 1 user group 7 Jan  5  2020 oln -> target", KindUnix, Today,
     link(7, "01/05/2020", NoTime, "oln -> target")},
    // A directory's octal mode has five digits.
    {"40755 2 user group 4096 Dec 20 10:00 octdir5", KindUnix, Today, dir("12/20/2026", "10:00", "octdir5")},
    // An octal number of no file type is no mode, nor is a mode without its type: a directory or a file?
    {"0170644 1 user group 7 Jan  5  2020 nomode", KindUnix, Today, NotUnderstood},
    {"0644 1 user group 1234 Jan  5  2020 typeless", KindUnix, Today, NotUnderstood},
    {"755 2 user group 4096 Dec 20 10:00 typeless", KindUnix, Today, NotUnderstood},
    // A blank before the permissions: the type is still theirs, by fields and though the columns are one off.
    {" drwxr-xr-x   2 root     other        512 Nov  8  1996 indented", KindUnix, Today,
     dir("11/08/1996", NoTime, "indented")},
    {" -rw-r--r-- 1 user group 100 Dec 20 10:00 indented.txt", KindUnix, Today,
     file(100, "12/20/2026", "10:00", "indented.txt")},
    // ACL and extended-attribute marks behind a directory's permissions, in the columns' place and apart.
    {"drwxr-xr-x+  2 user     staff        512 Nov  8  1996 acldir", KindUnix, Today, dir("11/08/1996", NoTime, "acldir")},
    {"drwxr-xr-x+ 12 user staff 4096 Dec 20 10:00 acldir2", KindUnix, Today, dir("12/20/2026", "10:00", "acldir2")},
    {"drwxrwxr-x@  3 user  staff   96 Dec 20 10:00 xattrdir", KindUnix, Today, dir("12/20/2026", "10:00", "xattrdir")},
    // No link count, owner or group at all: the size follows the permissions.
    {"-rw-r--r-- 1234 Jan  5  2020 bare.txt", KindUnix, Today, file(1234, "01/05/2020", NoTime, "bare.txt")},
    {"d--------- 512 Jan  5  2020 baredir", KindUnix, Today, dir("01/05/2020", NoTime, "baredir")},
    // ... but four fields between permissions and size are one too many.
    {"-rw-r--r-- 1 user group extra 1234 Jan  5  2020 crowded", KindUnix, Today, NotUnderstood},
    // ls -F: '/' comes off a directory, '*' off an executable file, '|' off a FIFO...
    {"drwxr-xr-x 2 user group 4096 Dec 20 10:00 docs/", KindUnix, Today, dir("12/20/2026", "10:00", "docs")},
    {"-rwxr-xr-x 1 user group 100 Dec 20 10:00 run.sh*", KindUnix, Today, file(100, "12/20/2026", "10:00", "run.sh")},
    {"prw-r--r-- 1 user group 0 Dec 20 10:00 fifo|", KindUnix, Today, other(0, "12/20/2026", "10:00", "fifo")},
    // ... but a star on a file no one may run is its name, and so is a lone '/'-less mark.
    {"-rw-r--r-- 1 user group 100 Dec 20 10:00 notes*", KindUnix, Today, file(100, "12/20/2026", "10:00", "notes*")},
    {"-rwSr--r-- 1 user group 100 Dec 20 10:00 setuid*", KindUnix, Today,
     file(100, "12/20/2026", "10:00", "setuid*")},
    {"-rw-r--r-- 1 user group 100 Dec 20 10:00 slash/", KindUnix, Today, file(100, "12/20/2026", "10:00", "slash/")},
    // A server whose SYST says VMS still has its Unix lines read.
    {"drwxr-xr-x    2 0        0            4096 Dec 22 10:00 pub", KindVmsUcx, Today,
     dir("12/22/2026", "10:00", "pub")},

    // ---- MS-DOS
    // <DIR>, a PM time, a two-digit year below the pivot.
    {"12-22-26  09:15PM       <DIR>          pub", KindWindowsNT, Today, dir("12/22/2026", "21:15", "pub")},
    // From a server of any kind, with a size and a name with blanks.
    {"12-22-26  09:15AM                 1234 read me.txt\r", KindUnix, Today,
     file(1234, "12/22/2026", "09:15", "read me.txt")},
    // 12 AM is midnight, 12 PM noon; four-digit years; a 5 GiB size.
    {"01-05-1999  12:00AM           5368709120 x.iso", KindUnknown, Today,
     file(5368709120ULL, "01/05/1999", "00:00", "x.iso")},
    {"01-05-1999  12:30PM       <DIR>          noon", KindWindowsNT, Today, dir("01/05/1999", "12:30", "noon")},
    // Pivot: 69 is 2069, 70 is 1970; a 24-hour time is taken as it is.
    {"12-22-69  21:15       <DIR>          late", KindWindowsNT, Today, dir("12/22/2069", "21:15", "late")},
    {"12-22-70  09:15PM       <DIR>          early", KindWindowsNT, Today, dir("12/22/1970", "21:15", "early")},
    // The year first.
    {"2002-09-02  09:15PM       <DIR>          Program Files", KindWindowsNT, Today,
     dir("09/02/2002", "21:15", "Program Files")},
    // A blank before PM, and thousands separators.
    {"09-02-2002  09:15 PM            1,234,567 setup.exe", KindWindowsNT, Today,
     file(1234567, "09/02/2002", "21:15", "setup.exe")},
    // The hour after midnight written 00 on a 12-hour clock.
    {"12-23-26  00:34AM                  512 midnight.log", KindWindowsNT, Today,
     file(512, "12/23/2026", "00:34", "midnight.log")},
    // Separators in the wrong places are no size.
    {"12-23-26  10:34AM                1,23,4 odd", KindWindowsNT, Today, NotUnderstood},
    // A month 13 is no date.
    {"13-22-26  09:15PM       <DIR>          pub", KindWindowsNT, Today, NotUnderstood},
    // The directory itself.
    {"12-22-26  09:15PM       <DIR>          .", KindWindowsNT, Today, NotAnEntry},
    // Windows NT after SITE DIRSTYLE: its own fixed columns, name at 59.
    {"drwxrwxrwx   1 owner    group               0 Dec 22 10:00 pub", KindWindowsNT, Today,
     dir("12/22/2026", "10:00", "pub")},
    // A Windows NT line that ends before its name column and reads by no fields gives nothing.
    {"-rwxrwxrwx   1 owner    group           abcde Dec 22 10:00", KindWindowsNT, Today, NotUnderstood},

    // ---- VMS
    // Header and trailers.
    {"Directory DISK$USER:[SMITH]", KindVmsUcx, Today, NotAnEntry},
    {"Total of 3 files, 7/12 blocks.", KindVmsUcx, Today, NotAnEntry},
    {"Grand total of 2 directories, 6 files, 20/36 blocks.", KindVmsUcx, Today, NotAnEntry},
    // A file keeps its version; used/allocated blocks of 512 bytes; seconds dropped.
    {"BUILD.COM;1              1/3          2-JUN-2005 13:47:19  [GROUP,SMITH]   (RWED,RWED,RE,)", KindVmsUcx,
     Today, file(512, "06/02/2005", "13:47", "BUILD.COM;1")},
    // A directory is NAME.DIR;1 and is named NAME.
    {"SUBDIR.DIR;1             1/3         12-JUN-2005 08:05:00  [GROUP,SMITH]   (RWE,RWE,RE,E)", KindVmsUcx,
     Today, dir("06/12/2005", "08:05", "SUBDIR")},
    // Multinet: blocks without allocation, a time without seconds, an owner alone; read for any kind.
    {"README.TXT;3          8  1-JAN-1999 00:00 [ANONYMOUS] (RWED,RWED,,)", KindUnix, Today,
     file(4096, "01/01/1999", "00:00", "README.TXT;3")},
    // Hundredths behind the seconds, no owner or rights.
    {"LOGIN.COM;12  2  3-MAR-2026 07:08:09.10", KindMultinet, Today, file(1024, "03/03/2026", "07:08", "LOGIN.COM;12")},
    // A long name alone: its entry goes on on the next line (read one line at a time, both are lost
    // and the second is counted).
    {"LONG_FILE_NAME_THAT_DOES_NOT_FIT.TXT;12", KindVmsUcx, Today, NotAnEntry},
    {"                         5/6          2-JUN-2005 13:47:19  [GROUP,SMITH]   (RWED,RWED,RE,)", KindVmsUcx,
     Today, NotUnderstood},
    // No time at all.
    {"NAME.EXT;1  2/8  7-JAN-2000  [GROUP,OWNER]  (RWED,RWED,RE,)", KindVmsUcx, Today,
     file(1024, "01/07/2000", NoTime, "NAME.EXT;1")},
    {"OLD.DIR;1  1/3  7-JAN-2000  [GROUP,OWNER]  (RWE,RWE,RE,E)", KindVmsUcx, Today,
     dir("01/07/2000", NoTime, "OLD")},
    // The owner before the size.
    {"FIRST.TXT;1 [GROUP,OWNER] 2/8 7-JAN-2000 12:00:00 (RWED,RWED,RE,)", KindVmsUcx, Today,
     file(1024, "01/07/2000", "12:00", "FIRST.TXT;1")},
    // Sizes with units, powers of 1024; used/allocated in units too.
    {"UNITS.TXT;1 2KB 7-JAN-2000 12:00 [GROUP,OWNER] (RWED,RWED,RE,)", KindVmsUcx, Today,
     file(2048, "01/07/2000", "12:00", "UNITS.TXT;1")},
    {"UNITS.LOG;2 10MB/12MB 7-JAN-2000 12:00 [GROUP,OWNER] (RWED,RWED,RE,)", KindVmsUcx, Today,
     file(10485760, "01/07/2000", "12:00", "UNITS.LOG;2")},
    // A unit that is none, and a size in bytes with a unit letter alone, are no VMS sizes.
    {"UNITS.TXT;1 2XB 7-JAN-2000 12:00 [GROUP,OWNER] (RWED,RWED,RE,)", KindVmsUcx, Today, NotUnderstood},
    {"UNITS.TXT;1 2B 7-JAN-2000 12:00 [GROUP,OWNER] (RWED,RWED,RE,)", KindVmsUcx, Today, NotUnderstood},
    // A month that is none, and months spelled the server's way in another language: no guess.
    {"BAD.TXT;1  1  2-XYZ-2005 13:47:19", KindVmsUcx, Today, NotUnderstood},
    // A day February does not have.
    {"LEAP.TXT;1  1  29-FEB-2005 13:47:19", KindVmsUcx, Today, NotUnderstood},
    {"LEAP.TXT;1  1  29-FEB-2004 13:47:19", KindVmsUcx, Today, file(512, "02/29/2004", "13:47", "LEAP.TXT;1")},
    {"MAI.TXT;1 2/8 7-MAI-2000 12:00 [GROUP,OWNER] (RWED,RWED,RE,)", KindVmsUcx, Today, NotUnderstood},
    {"OKT.TXT;1 2/8 7-OKT-2000 12:00 [GROUP,OWNER] (RWED,RWED,RE,)", KindVmsUcx, Today, NotUnderstood},
    // Two owners, and a word after the protection: no VMS line has either.
    {"TWO.TXT;1 [A] 2/8 7-JAN-2000 12:00 [B] (RWED,RWED,RE,)", KindVmsUcx, Today, NotUnderstood},
    {"MORE.TXT;1 2/8 7-JAN-2000 12:00 [GROUP,OWNER] (RWED,RWED,RE,) extra", KindVmsUcx, Today, NotUnderstood},

    // ---- MVS
    {"Volume Unit    Referred Ext Used Recfm Lrecl BlkSz Dsorg Dsname", KindIbmMvs, Today, NotAnEntry},
    // A partitioned dataset holds members: listed like a directory; no time, no byte size.
    {"WORK01 3390   2003/03/17  1   15  FB      80  3120  PO  ACCOUNT.CNTL", KindIbmMvs, Today,
     dir("03/17/2003", NoTime, "ACCOUNT.CNTL")},
    // A sequential dataset is a file; read for any kind.
    {"WORK02 3390   2026/12/21  2  120  VB     255 27998  PS  LOGS.DAILY", KindUnix, Today,
     file(0, "12/21/2026", NoTime, "LOGS.DAILY")},
    // Never referred to: no date.
    {"WORK03 3390   **NONE**    1    1  U        0  6144  PO-E  LOAD.LIB", KindIbmMvs, Today, dir("", NoTime, "LOAD.LIB")},
    // Every field of a dataset on disk: many extents, a record format of three letters.
    {"WORK05 3390   2026/12/21 23 1234  FBA    133 27930  PS  REPORT.LISTING", KindIbmMvs, Today,
     file(0, "12/21/2026", NoTime, "REPORT.LISTING")},
    // A quoted name loses its quotes; a direct-access dataset is a file.
    {"WORK06 3390   2026/12/21  1   15  FB      80  3120  PS  'QUOTED.NAME'", KindIbmMvs, Today,
     file(0, "12/21/2026", NoTime, "QUOTED.NAME")},
    {"WORK07 3390   2026/12/21  1    1  F      512  512   DA  DIRECT.ACCESS", KindIbmMvs, Today,
     file(0, "12/21/2026", NoTime, "DIRECT.ACCESS")},
    // Attributes the server could not tell.
    {"WORK04 3390   2026/12/21  1    1  ?        0     0  ??  STRANGE.DS", KindIbmMvs, Today,
     file(0, "12/21/2026", NoTime, "STRANGE.DS")},
    // Migrated datasets and pseudo directories carry only their name.
    {"Migrated                                                SOME.OLD.DATA", KindIbmMvs, Today,
     file(0, "", NoTime, "SOME.OLD.DATA")},
    {"Pseudo Directory                                        USER1", KindIbmMvs, Today, dir("", NoTime, "USER1")},
    // A VSAM cluster shows only its organisation; its data and index components a volume, a unit, perhaps a date.
    {"                                                  VSAM  PAYROLL.KSDS", KindIbmMvs, Today,
     file(0, "", NoTime, "PAYROLL.KSDS")},
    {"VSAM01 3390                                       VSAM  PAYROLL.KSDS.DATA", KindIbmMvs, Today,
     file(0, "", NoTime, "PAYROLL.KSDS.DATA")},
    {"VSAM01 3390   2026/12/20                          VSAM  PAYROLL.KSDS.INDEX", KindIbmMvs, Today,
     file(0, "12/20/2026", NoTime, "PAYROLL.KSDS.INDEX")},
    // Tape datasets: the volume and "Tape", or a device that is no disk.
    {"T01234 Tape                                             BACKUP.WEEKLY.G0012V00", KindIbmMvs, Today,
     file(0, "", NoTime, "BACKUP.WEEKLY.G0012V00")},
    {"ARCIVE Not Direct Access Device                         ARCHIVE.DATA", KindIbmMvs, Today,
     file(0, "", NoTime, "ARCHIVE.DATA")},
    // Near misses: a qualifier of nine bytes, a volume of seven, a word where "Tape" stands, an empty qualifier.
    {"VSAM  PAYROLL.TOOLONGQUA", KindIbmMvs, Today, NotUnderstood},
    {"T012345 Tape BACKUP.WEEKLY", KindIbmMvs, Today, NotUnderstood},
    {"T01234 Disk BACKUP.WEEKLY", KindIbmMvs, Today, NotUnderstood},
    {"Migrated SOME..DATA", KindIbmMvs, Today, NotUnderstood},
    // Members: the header, a member with statistics (the date of change), a load module (hex size).
    {" Name     VV.MM   Created       Changed      Size  Init   Mod   Id", KindIbmMvs, Today, NotAnEntry},
    {"MEMBER1   01.03 2002/09/12 2002/09/13 12:56    10    10     0 USERID", KindIbmMvs, Today,
     file(0, "09/13/2002", "12:56", "MEMBER1")},
    // Statistics with seconds, national characters in the name.
    {"$MEMBER2  01.00 2026/12/01 2026/12/02 08:00:11  120   120     0 IBMUSER", KindIbmMvs, Today,
     file(0, "12/02/2026", "08:00", "$MEMBER2")},
    // Statistics whose created date is no date are no statistics.
    {"MEMBER3   01.00 2026/13/01 2026/12/02 08:00:11  120   120     0 IBMUSER", KindIbmMvs, Today, NotUnderstood},
    {" Name      Size   TTR   Alias-of AC--------- Attributes--------- Amode Rmode", KindIbmMvs, Today, NotAnEntry},
    {"PROGA     000A18  00000A      00 FO             RN RU            31    ANY", KindIbmMvs, Today,
     file(2584, "", NoTime, "PROGA")},
    // A member name alone: a member only from an MVS server.
    {"ORPHAN", KindIbmMvs, Today, file(0, "", NoTime, "ORPHAN")},
    {"ORPHAN", KindUnix, Today, NotUnderstood},
    {"#HASH@1", KindIbmMvs, Today, file(0, "", NoTime, "#HASH@1")},
    // A member name is at most 8 bytes and has no dot.
    {"TOOLONGNAME", KindIbmMvs, Today, NotUnderstood},
    {"NOT.MEMBER", KindIbmMvs, Today, NotUnderstood},

    // ---- OS/400
    // A directory marked with '/', a stream file, a member without size or date, a file that holds members.
    {"QSYS            77824 02/23/00 15:09:55 *DIR       QOpenSys/", KindUnknown, Today,
     dir("02/23/2000", "15:09", "QOpenSys")},
    {"QDEVELOP        12288 11/05/26 08:15:10 *STMF      report 2026.txt", KindUnknown, Today,
     file(12288, "11/05/2026", "08:15", "report 2026.txt")},
    // A member keeps the file it is in, so its path is the system's; a longer path is cut to those two parts.
    {"QSYS                                    *MEM       MYFILE.FILE/MBR1.MBR", KindUnknown, Today,
     file(0, "", NoTime, "MYFILE.FILE/MBR1.MBR")},
    {"QSYS                                    *MEM       MYLIB.LIB/MYFILE.FILE/MBR1.MBR", KindUnknown, Today,
     file(0, "", NoTime, "MYFILE.FILE/MBR1.MBR")},
    // A database file is a file with its size, even marked as holding objects: its members come with it.
    {"QPGMR           24576 01/02/03 04:05:06 *FILE      MYLIB.LIB/MYFILE.FILE/", KindUnknown, Today,
     file(24576, "01/02/2003", "04:05", "MYFILE.FILE")},
    {"QPGMR           36864 04/28/04 10:03:40 *FILE      QCLSRC.FILE", KindUnknown, Today,
     file(36864, "04/28/2004", "10:03", "QCLSRC.FILE")},
    // A library and a folder are directories, a symbolic link a link.
    {"QSYS            20480 05/11/98 11:25:35 *LIB       MYLIB.LIB", KindUnknown, Today,
     dir("05/11/1998", "11:25", "MYLIB.LIB")},
    {"QSYS             4096 05/11/98 11:25:35 *FLR       QDLS/", KindUnknown, Today, dir("05/11/1998", "11:25", "QDLS")},
    {"QSYS               12 05/11/98 11:25:35 *SYMLNK    current", KindUnknown, Today,
     link(12, "05/11/1998", "11:25", "current")},
    // Anonymous sessions see no owner; a member then starts with its type.
    {"                 5263360 06/11/97 12:27:39 *FILE      BPTFSAVF.FILE", KindUnknown, Today,
     file(5263360, "06/11/1997", "12:27", "BPTFSAVF.FILE")},
    {"                                        *MEM       QCLSRC.FILE/MBR2.MBR", KindUnknown, Today,
     file(0, "", NoTime, "QCLSRC.FILE/MBR2.MBR")},
    // Dates in the job's order: a day above 12 first is day-month-year, a year in front year-month-day.
    {"QSYS            77824 23/02/00 15:09:55 *DIR       dmy/", KindUnknown, Today, dir("02/23/2000", "15:09", "dmy")},
    {"QSYS            77824 00/02/23 15:09:55 *STMF      ymd.txt", KindUnknown, Today,
     file(77824, "02/23/2000", "15:09", "ymd.txt")},
    // '.' is the day-first formats' separator; four-digit years say where the year is; '.' in the time too.
    {"QSYS            77824 18.09.06 15:09:55 *STMF      dotted.txt", KindUnknown, Today,
     file(77824, "09/18/2006", "15:09", "dotted.txt")},
    {"QSYS             8192 05.11.2026 08:15:10 *STMF    eur.txt", KindUnknown, Today,
     file(8192, "11/05/2026", "08:15", "eur.txt")},
    {"QSYS             8192 2026-11-05 08:15:10 *STMF    iso.txt", KindUnknown, Today,
     file(8192, "11/05/2026", "08:15", "iso.txt")},
    {"QSYS             8192 12.12.2022 08.15.10 *STMF    twelve.txt", KindUnknown, Today,
     file(8192, "12/12/2022", "08:15", "twelve.txt")},
    // Near misses: no order makes a date of 31/31/00, a time without seconds, mixed separators, no type.
    {"QSYS             8192 31/31/00 08:15:10 *STMF      nodate", KindUnknown, Today, NotUnderstood},
    {"QSYS             8192 05/11/98 08:15 *STMF      noseconds", KindUnknown, Today, NotUnderstood},
    {"QSYS             8192 05/11.98 08:15:10 *STMF      mixed", KindUnknown, Today, NotUnderstood},
    {"QSYS             8192 05/11/98 08:15:10 STMF       notype", KindUnknown, Today, NotUnderstood},

    // ---- OS/2
    {"     0           DIR   12-10-97   12:37  os2dir", KindUnknown, Today, dir("12/10/1997", "12:37", "os2dir")},
    {"   345      A          12-10-97   12:37  config.sys", KindUnknown, Today,
     file(345, "12/10/1997", "12:37", "config.sys")},
    // Two flags, and a name with a blank.
    {"  1024      A R        01-05-05   23:59  read only.txt", KindUnknown, Today,
     file(1024, "01/05/2005", "23:59", "read only.txt")},
    // Three-digit years count from 1900: 103 is 2003; a directory's DIR marker with one.
    {"   345      A          04-23-103   12:37  y2k.txt", KindUnknown, Today, file(345, "04/23/2003", "12:37", "y2k.txt")},
    {"     0           DIR   04-23-103   12:37  y2kdir", KindUnknown, Today, dir("04/23/2003", "12:37", "y2kdir")},
    // No flags at all.
    {"   345                 04-23-99   12:37  noflags.txt", KindUnknown, Today,
     file(345, "04/23/1999", "12:37", "noflags.txt")},
    // Near misses: a three-digit year below 100, four digits, a day that February has not.
    {"   345      A          04-23-099   12:37  bad.txt", KindUnknown, Today, NotUnderstood},
    {"   345      A          04-23-1003   12:37  bad.txt", KindUnknown, Today, NotUnderstood},
    {"   345      A          02-30-103   12:37  bad.txt", KindUnknown, Today, NotUnderstood},

    // ---- Netware
    {"d [RWCEAFMS] supervisor            512       Jan 16 18:53    login", KindUnknown, Today,
     dir("01/16/2026", "18:53", "login")},
    {"- [R----F--] rhesus             214059       Oct 20  2003    cx.exe", KindUnknown, Today,
     file(214059, "10/20/2003", NoTime, "cx.exe")},

    // ---- EPLF: UTC seconds; '/' a directory, 'r' a file; the name after the tab keeps later tabs.
    {"+i8388621.29609,m824255902,/,\tdev", KindUnknown, Today, dir("02/13/1996", "23:58", "dev")},
    {"+i8388621.44468,m839956783,r,s10376,\tRFCEPLF", KindUnknown, Today,
     file(10376, "08/13/1996", "17:19", "RFCEPLF")},
    {"+r,s0,\tname with\ttab", KindUnknown, Today, file(0, "", NoTime, "name with\ttab")},

    // ---- No entries, known
    {"total 12", KindUnix, Today, NotAnEntry},
    {"total 1.5k", KindUnix, Today, NotAnEntry},
    {"", KindUnix, Today, NotAnEntry},
    {"\r", KindUnix, Today, NotAnEntry},
    {"   \t ", KindUnix, Today, NotAnEntry},
    // The first word decides, in any case and behind leading blanks, and only as a whole word.
    {"  TOTAL 12", KindUnix, Today, NotAnEntry},
    {"   DIRECTORY DISK$USER:[SMITH]", KindVmsUcx, Today, NotAnEntry},
    {"name vv.mm", KindIbmMvs, Today, NotAnEntry},
    {"Directory2 DISK$USER:[SMITH]", KindVmsUcx, Today, NotUnderstood},
    {"Nameless 1 2", KindUnix, Today, NotUnderstood},
    // A word behind a tab or a NUL opens no known line, and such a line is not blank.
    {"\ttotal 12", KindUnix, Today, NotUnderstood},
    {std::string("\0total 12", 9), KindUnix, Today, NotUnderstood},
    // A VMS name alone waits for its entry, with blanks behind it too; with a word behind it, or
    // indented, it is no name alone.
    {"LONG_FILE_NAME_THAT_DOES_NOT_FIT.TXT;12   ", KindVmsUcx, Today, NotAnEntry},
    {"LONG_FILE_NAME_THAT_DOES_NOT_FIT.TXT;12 x", KindVmsUcx, Today, NotUnderstood},
    {" LONG_FILE_NAME.TXT;12", KindVmsUcx, Today, NotUnderstood},

    // ---- Not understood: counted, never an entry
    // A line with fields but no name, though columns would find one.
    {Vsftpd + "\r", KindUnix, Today, NotUnderstood},
    // A long message of the server: once read by columns into garbage, now no entry.
    {"This line is a message of the server and no listing entry at all", KindUnix, Today, NotUnderstood},
    // A reply line that slipped into the data.
    {"226 Transfer complete.", KindUnix, Today, NotUnderstood},
    // A time of day that is none, in the columns and in the fields.
    {"-rw-r--r--   1 root     other        100 Jan 15 12:75 badtime", KindUnix, Today, NotUnderstood},
    {"-rw-r--r-- 1 root other 100 Jan 15 24:00 badtime", KindUnix, Today, NotUnderstood},
    // A month that is none, and a size that is no number.
    {"drwxr-xr-x 2 user group 4096 Foo 20 10:00 x", KindUnix, Today, NotUnderstood},
    {"-rw-r--r-- 1 user group big Jan  5  2020 x", KindUnix, Today, NotUnderstood},
    // A total that is no total.
    {"total of nothing", KindUnix, Today, NotUnderstood},
};

const char* readingName(LineReading r) {
  switch (r) {
    case LineReading::Entry:
      return "Entry";
    case LineReading::NotAnEntry:
      return "NotAnEntry";
    case LineReading::NotUnderstood:
      return "NotUnderstood";
  }
  return "?";
}

TEST(ListingNormaliser, ReadsEveryKindOfLine) {
  for (std::size_t i = 0; i < Rows.size(); ++i) {
    const Row& row = Rows[i];
    SCOPED_TRACE("row " + std::to_string(i) + ": " + row.line.substr(0, 80));
    ListingEntry entry;
    std::string_view reason;
    const LineReading reading = readListingLine(row.line, row.kind, at(row.now), entry, reason);
    ASSERT_STREQ(readingName(reading), readingName(row.want.reading));
    // The wrapper says the same, and every line that gives no entry says why.
    ListingEntry again;
    EXPECT_EQ(parseListingLine(row.line, row.kind, at(row.now), again), reading == LineReading::Entry);
    EXPECT_EQ(reason.empty(), reading == LineReading::Entry) << reason;
    if (reading != LineReading::Entry) continue;
    EXPECT_EQ(static_cast<int>(entry.type), static_cast<int>(row.want.type));
    EXPECT_EQ(entry.isDirectory, row.want.type == EntryType::Directory);
    EXPECT_EQ(entry.size, row.want.size);
    EXPECT_STREQ(entry.dateText, row.want.date);
    EXPECT_STREQ(entry.timeText, row.want.time);
    EXPECT_EQ(std::string(entry.name), row.want.name);
  }
}

// The numbers behind the report's texts, and the link's parts, for the
// machine-readable outputs.
TEST(ListingNormaliser, GivesTheMomentAndTheLinkApart) {
  struct Moment {
    std::string line;
    ServerKind kind;
    int year, month, day, hour, minute;
    bool yearGuessed, utc;
    std::string bareName, linkTarget;
  };
  const std::vector<Moment> moments = {
      // A time and no year: the year is guessed.
      {"-rw-r--r--   1 root     other      12345 Jan 15 12:34 README", KindUnix, 2026, 1, 15, 12, 34, true, false,
       "README", ""},
      // A year and no time.
      {"drwxr-xr-x   2 root     other        512 Nov  8  1996 pub", KindUnix, 1996, 11, 8, -1, -1, false, false,
       "pub", ""},
      // A link by columns and by fields; the first arrow parts name and target.
      {"lrwxrwxrwx   1 root     other          7 Jan 15 12:34 bin -> usr/bin", KindUnix, 2026, 1, 15, 12, 34, true,
       false, "bin", "usr/bin"},
      {"lrwxrwxrwx 1 0 0 9 Jan  5  2020 a -> b -> c", KindUnix, 2020, 1, 5, -1, -1, false, false, "a", "b -> c"},
      // A file whose name holds an arrow is no link.
      {"-rw-r--r-- 1 0 0 9 Jan  5  2020 a -> b", KindUnix, 2020, 1, 5, -1, -1, false, false, "a -> b", ""},
      // MS-DOS says the year.
      {"12-22-26  09:15PM       <DIR>          pub", KindWindowsNT, 2026, 12, 22, 21, 15, false, false, "pub", ""},
      // EPLF times are UTC.
      {"+i8388621.29609,m824255902,/,\tdev", KindUnknown, 1996, 2, 13, 23, 58, false, true, "dev", ""},
      // An MVS dataset that was migrated says nothing of its time.
      {"Migrated                                                SOME.OLD.DATA", KindIbmMvs, 0, 0, 0, -1, -1, false,
       false, "SOME.OLD.DATA", ""},
  };
  for (const Moment& m : moments) {
    SCOPED_TRACE(m.line);
    ListingEntry entry;
    ASSERT_TRUE(parseListingLine(m.line, m.kind, at(Today), entry));
    EXPECT_EQ(entry.year, m.year);
    EXPECT_EQ(entry.month, m.month);
    EXPECT_EQ(entry.day, m.day);
    EXPECT_EQ(entry.hour, m.hour);
    EXPECT_EQ(entry.minute, m.minute);
    EXPECT_EQ(entry.yearGuessed, m.yearGuessed);
    EXPECT_EQ(entry.utc, m.utc);
    EXPECT_EQ(entry.bareName(), m.bareName);
    EXPECT_EQ(entry.linkTarget(), m.linkTarget);
    EXPECT_TRUE(entry.listable);
    EXPECT_STREQ(entry.unique, "");
  }
}

// MLSD lines: exact facts, every name byte kept.
TEST(ListingNormaliser, ReadsMlsdFacts) {
  struct Fact {
    std::string line;
    LineReading reading;
    EntryType type;
    std::uint64_t size;
    const char* date;
    const char* time;
    std::string name;
    bool listable;
    const char* unique;
  };
  constexpr auto Entry = LineReading::Entry;
  const std::vector<Fact> facts = {
      // A file as proftpd sends it, CR at the end; seconds dropped, UTC; its perm allows no listing.
      {"modify=20261222100030;perm=adfrw;size=6;type=file;unique=803U1D3A;UNIX.group=0;UNIX.mode=0644; README\r",
       Entry, EntryType::File, 6, "12/22/2026", "10:00", "README", false, "803u1d3a"},
      // A directory: sizd ignored, fractional seconds.
      {"type=dir;sizd=4096;modify=20210615080910.123;perm=flcdmpe; pub", Entry, EntryType::Directory, 0,
       "06/15/2021", "08:09", "pub", true, ""},
      // A directory the user can neither list nor enter.
      {"type=dir;perm=fcdmp;modify=20210615080910; locked", Entry, EntryType::Directory, 0, "06/15/2021", "08:09",
       "locked", false, ""},
      // Fact names and values in any case; unknown facts ignored.
      {"TYPE=DIR;Perm=E;X.color=blue;Modify=20210615080910; Mixed", Entry, EntryType::Directory, 0, "06/15/2021",
       "08:09", "Mixed", true, ""},
      // The directory itself and its parent are no entries.
      {"type=cdir;modify=20210615080910; /pub", LineReading::NotAnEntry, EntryType::File, 0, "", "", "", true, ""},
      {"type=PDIR;modify=20210615080910; ..", LineReading::NotAnEntry, EntryType::File, 0, "", "", "", true, ""},
      // A parent named by its path, which no name rule would drop.
      {"type=pdir;modify=20210615080910; /srv/ftp", LineReading::NotAnEntry, EntryType::File, 0, "", "", "", true, ""},
      // Links: with the target the report shows as for LIST, and without one.
      {"type=OS.unix=slink:/srv/README;size=6;modify=20210615080910; link-to-readme", Entry, EntryType::Link, 6,
       "06/15/2021", "08:09", "link-to-readme -> /srv/README", true, ""},
      {"type=OS.unix=symlink;modify=20210615080910; other-link", Entry, EntryType::Link, 0, "06/15/2021", "08:09",
       "other-link", true, ""},
      // Other systems' link types are links too.
      {"type=OS.linux=symlink:/srv/README;modify=20210615080910; linux-link", Entry, EntryType::Link, 0,
       "06/15/2021", "08:09", "linux-link -> /srv/README", true, ""},
      {"type=os.FreeBSD=SLINK; bsd-link", Entry, EntryType::Link, 0, "", "  :  ", "bsd-link", true, ""},
      // Another OS type is some other thing.
      {"type=OS.unix=chr-1/3;modify=20210615080910; null", Entry, EntryType::Other, 0, "06/15/2021", "08:09", "null",
       true, ""},
      // The name is everything behind the first blank: leading blanks, a blank, a tab, a CR inside, ';' and '='.
      {"type=file;size=1;   three blanks", Entry, EntryType::File, 1, "", "  :  ", "  three blanks", true, ""},
      {"type=file;size=1; \tafter a tab", Entry, EntryType::File, 1, "", "  :  ", "\tafter a tab", true, ""},
      {"type=dir;modify=20210615080910; \t blank dir ", Entry, EntryType::Directory, 0, "06/15/2021", "08:09",
       "\t blank dir ", true, ""},
      {"type=file;size=1; a\tb\rc;d=e\r", Entry, EntryType::File, 1, "", "  :  ", "a\tb\rc;d=e", true, ""},
      // A modify that is no time: the date stays unknown.
      {"type=file;modify=20211341080910; badtime", Entry, EntryType::File, 0, "", "  :  ", "badtime", true, ""},
      {"type=file;modify=20210615240000; hour24", Entry, EntryType::File, 0, "", "  :  ", "hour24", true, ""},
      // A unique value beyond the area is not kept, never cut.
      {"type=dir;unique=" + repeat('u', MaxUniqueLength + 1) + "; longid", Entry, EntryType::Directory, 0, "",
       "  :  ", "longid", true, ""},
      {"type=dir;unique=" + repeat('U', MaxUniqueLength) + "; maxid", Entry, EntryType::Directory, 0, "", "  :  ",
       "maxid", true, ""},
      // No blank between facts and name, and an empty name, are not understood.
      {"type=file;size=1;nothing", LineReading::NotUnderstood, EntryType::File, 0, "", "", "", true, ""},
      {"type=file;size=1; ", LineReading::NotUnderstood, EntryType::File, 0, "", "", "", true, ""},
      // Facts a hostile server sends are never guessed into values: a size past 64 bits (not
      // saturated), a negative or signed one (not wrapped, not 0), no type at all (not a file).
      {"type=file;size=99999999999999999999999; huge", LineReading::NotUnderstood, EntryType::File, 0, "", "", "",
       true, ""},
      {"type=file;size=18446744073709551616; just-past", LineReading::NotUnderstood, EntryType::File, 0, "", "", "",
       true, ""},
      {"type=file;size=-5; negative", LineReading::NotUnderstood, EntryType::File, 0, "", "", "", true, ""},
      {"type=file;size=+5; signed", LineReading::NotUnderstood, EntryType::File, 0, "", "", "", true, ""},
      {"type=file;size=; empty-size", LineReading::NotUnderstood, EntryType::File, 0, "", "", "", true, ""},
      {"size=6;modify=20210615080910; untyped", LineReading::NotUnderstood, EntryType::File, 0, "", "", "", true,
       ""},
      {" bare", LineReading::NotUnderstood, EntryType::File, 0, "", "", "", true, ""},
      // The largest size 64 bits hold stands for "out of range"; one below it is a size.
      {"type=file;size=18446744073709551615; saturated", LineReading::NotUnderstood, EntryType::File, 0, "", "", "",
       true, ""},
      {"type=file;size=18446744073709551614; largest", Entry, EntryType::File, UINT64_MAX - 1, "", "  :  ",
       "largest", true, ""},
      // A name is one component of the listed directory: never a path into another, never its parent.
      {"type=file;size=1; a/b/c.txt", LineReading::NotUnderstood, EntryType::File, 0, "", "", "", true, ""},
      {"type=dir; ../escape", LineReading::NotUnderstood, EntryType::File, 0, "", "", "", true, ""},
      {"type=dir; ..", LineReading::NotUnderstood, EntryType::File, 0, "", "", "", true, ""},
      {"type=file; /etc/passwd", LineReading::NotUnderstood, EntryType::File, 0, "", "", "", true, ""},
      {"type=OS.unix=slink:/srv/x; sub/link", LineReading::NotUnderstood, EntryType::File, 0, "", "", "", true,
       ""},
      // A link's target may be a path: only the name must be one component.
      {"type=OS.unix=slink:../up/target; up-link", Entry, EntryType::Link, 0, "", "  :  ", "up-link -> ../up/target",
       true, ""},
  };
  const std::string maxUnique = repeat('u', MaxUniqueLength);
  for (const Fact& f : facts) {
    SCOPED_TRACE(f.line.substr(0, 80));
    ListingEntry entry;
    std::string_view reason;
    const LineReading reading = parseMlsdLine(f.line, entry, reason);
    ASSERT_STREQ(readingName(reading), readingName(f.reading));
    EXPECT_EQ(reason.empty(), reading == Entry);
    if (reading != Entry) continue;
    EXPECT_EQ(static_cast<int>(entry.type), static_cast<int>(f.type));
    EXPECT_EQ(entry.size, f.size);
    EXPECT_STREQ(entry.dateText, f.date);
    EXPECT_STREQ(entry.timeText, f.time);
    EXPECT_EQ(std::string(entry.name), f.name);
    EXPECT_EQ(entry.listable, f.listable);
    EXPECT_EQ(std::string(entry.unique), f.name == "maxid" ? maxUnique : f.unique);
    EXPECT_EQ(entry.utc, entry.dateText[0] != '\0');
    EXPECT_FALSE(entry.yearGuessed);
  }
}

// A VMS entry that wraps: the reader puts the two lines together; a name
// whose rest never comes is handed back to be counted.
TEST(ListingNormaliser, JoinsWrappedVmsEntries) {
  const std::string longName = "LONG_FILE_NAME_THAT_DOES_NOT_FIT.TXT;12";
  const std::string rest = "                         5/6          2-JUN-2005 13:47:19  [GROUP,SMITH]   (RWED,RWED,RE,)";
  const std::string plain = "BUILD.COM;1              1/3          2-JUN-2005 13:47:19  [GROUP,SMITH]   (RWED,RWED,RE,)";
  ListingReader reader(KindVmsUcx);
  ListingEntry entry;
  std::string_view reason;

  EXPECT_EQ(reader.read(longName + "\r", at(Today), entry, reason), LineReading::NotAnEntry);
  EXPECT_EQ(reader.takeUnfinished(), "");
  ASSERT_EQ(reader.read(rest + "\r", at(Today), entry, reason), LineReading::Entry);
  EXPECT_EQ(entry.name, longName);
  EXPECT_EQ(entry.size, 5u * 512);
  EXPECT_STREQ(entry.dateText, "06/02/2005");
  EXPECT_EQ(reader.takeUnfinished(), "");

  // A wrapped directory whose rest has no time and its owner first.
  EXPECT_EQ(reader.read("A_DIRECTORY_WITH_A_LONG_NAME.DIR;1\r", at(Today), entry, reason), LineReading::NotAnEntry);
  ASSERT_EQ(reader.read("        [GROUP,SMITH]   1/3   7-JAN-2000  (RWE,RWE,RE,E)\r", at(Today), entry, reason),
            LineReading::Entry);
  EXPECT_EQ(entry.name, "A_DIRECTORY_WITH_A_LONG_NAME");
  EXPECT_TRUE(entry.isDirectory);
  EXPECT_STREQ(entry.dateText, "01/07/2000");
  EXPECT_STREQ(entry.timeText, NoTime);
  EXPECT_EQ(reader.takeUnfinished(), "");

  // A wrapped name followed by an entry of its own: the name is unfinished, the entry read.
  EXPECT_EQ(reader.read(longName, at(Today), entry, reason), LineReading::NotAnEntry);
  ASSERT_EQ(reader.read(plain, at(Today), entry, reason), LineReading::Entry);
  EXPECT_EQ(entry.name, "BUILD.COM;1");
  EXPECT_EQ(reader.takeUnfinished(), longName);
  EXPECT_EQ(reader.takeUnfinished(), "");

  // Followed by an indented line that is no rest: both count.
  EXPECT_EQ(reader.read(longName, at(Today), entry, reason), LineReading::NotAnEntry);
  EXPECT_EQ(reader.read("   what is this", at(Today), entry, reason), LineReading::NotUnderstood);
  EXPECT_EQ(reader.takeUnfinished(), longName);

  // Two wrapped names in a row, then the listing ends.
  EXPECT_EQ(reader.read(longName, at(Today), entry, reason), LineReading::NotAnEntry);
  EXPECT_EQ(reader.read("OTHER.TXT;1", at(Today), entry, reason), LineReading::NotAnEntry);
  EXPECT_EQ(reader.takeUnfinished(), longName);
  reader.finish();
  EXPECT_EQ(reader.takeUnfinished(), "OTHER.TXT;1");

  // The other lines read as one line at a time.
  EXPECT_EQ(reader.read("Total of 1 file, 1/3 blocks.", at(Today), entry, reason), LineReading::NotAnEntry);
  EXPECT_EQ(reader.read(plain, at(Today), entry, reason), LineReading::Entry);
  reader.finish();
  EXPECT_EQ(reader.takeUnfinished(), "");
}

// What must hold for any entry: a name of at least a byte with no LF but
// as its last byte where the line ended so, the report's texts in their
// widths, the link's parts inside the name.
void expectSound(const ListingEntry& entry, std::string_view line) {
  SCOPED_TRACE(std::string(line.substr(0, 80)));
  const std::size_t length = entry.name.size();
  EXPECT_GE(length, 1u);
  EXPECT_LE(length, line.size());
  const std::size_t feed = entry.name.find('\n');
  if (feed != std::string::npos) {
    EXPECT_EQ(feed + 1, length);
    EXPECT_TRUE(line.ends_with("\n") || line.ends_with("\n\r"));
  }
  const std::size_t dateLength = std::strlen(entry.dateText);
  EXPECT_TRUE(dateLength == 0 || dateLength == 10) << entry.dateText;
  EXPECT_EQ(std::strlen(entry.timeText), 5u) << entry.timeText;
  EXPECT_LE(entry.bareNameLength, length);
  EXPECT_GE(entry.bareNameLength, 1u);
  EXPECT_LE(entry.linkTargetOffset, length);
  EXPECT_EQ(entry.month == 0, dateLength == 0);
  EXPECT_EQ(entry.hour < 0, std::string_view(entry.timeText) == NoTime);
  if (entry.isDirectory) {
    EXPECT_EQ(entry.size, 0u);
  }
  EXPECT_NE(entry.signature, 0u);
}

// Every prefix of every table line and of a long odd line, and bytes of
// every value, must be safe (ASan watches) and give only sound entries.
TEST(ListingNormaliser, SurvivesEveryPrefixAndByte) {
  std::string odd = "drwxr-xr-x   2 root     other        512 Nov  8  1996 ";
  for (int b = 1; b < 256; ++b) odd.push_back(static_cast<char>(b));
  odd += repeat('q', 400);
  std::vector<std::string> lines{odd};
  for (const Row& row : Rows)
    if (row.line.size() < 400) lines.push_back(row.line);
  for (const std::string& line : lines) {
    for (ServerKind kind : {KindUnix, KindUnixBsd, KindWindowsNT, KindIbmMvs}) {
      for (std::size_t n = 0; n <= line.size(); ++n) {
        const std::string_view prefix = std::string_view(line).substr(0, n);
        ListingEntry entry;
        std::string_view reason;
        if (readListingLine(prefix, kind, at(Today), entry, reason) == LineReading::Entry)
          expectSound(entry, prefix);
        else
          EXPECT_FALSE(reason.empty());
        if (kind == KindUnix && parseMlsdLine(prefix, entry) == LineReading::Entry) expectSound(entry, prefix);
      }
    }
  }
}

}  // namespace
