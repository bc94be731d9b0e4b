// OS/400 lists objects with their owner (blank for anonymous users), size,
// date, time and type, a name that may carry a path, and '/' behind what
// holds other objects:
//   QSYS   77824 02/23/00 15:09:55 *DIR   QOpenSys/
//   QPGMR  36864 04/28/04 10:03:40 *FILE  QCLSRC.FILE
//   QPGMR                          *MEM   QCLSRC.FILE/MBR1.MBR
// Libraries, directories and folders are directories. A database file is a
// file: the listing of its library already shows its members, as
// FILE.FILE/MEMBER.MBR, and they keep that name so their path is the one
// the system knows them by; listing the file too would report them twice.
// The date is in the format of the server job, which no command tells:
// month, day and year in any order, with '/', '-', '.' or ',' between.
#include "tree/listing_formats.h"
#include "tree/listing_text.h"

namespace {

constexpr std::size_t MaxHeadTokens = 8;  // owner, size, date, time, type, name
constexpr std::string_view DateSeparators = "/-.,";
constexpr std::string_view TimeSeparators = ":.,";

// Where year, month and day stand in a date of three parts.
struct DateOrder {
  std::size_t year, month, day;
};
constexpr DateOrder MonthDayYear{2, 0, 1}, DayMonthYear{2, 1, 0}, YearMonthDay{0, 1, 2};

// Where a date is ambiguous, the order tried first: the system ships
// month/day/year with '/'; '.' is the separator of the day-first formats.
// Each date is read in the first order that makes it a real date, so a
// day above 12 or a year in front is never read as a month.
constexpr DateOrder SlashOrders[] = {MonthDayYear, DayMonthYear, YearMonthDay};
constexpr DateOrder DotOrders[] = {DayMonthYear, YearMonthDay, MonthDayYear};

// "02/23/00", "23/02/00", "18.09.06", "2000-02-23", "23.02.2000".
bool readJobDate(std::string_view token, RawEntry& raw) {
  // Three parts of two digits, one of them (first or last) may have four.
  if (token.size() != 8 && token.size() != 10) return false;
  const bool yearFirst = token.size() == 10 && !isDigit(token[4]);
  const char separator = token[yearFirst ? 4 : 2];
  if (DateSeparators.find(separator) == std::string_view::npos) return false;
  std::size_t lengths[3] = {2, 2, 2};
  if (token.size() == 10) (yearFirst ? lengths[0] : lengths[2]) = 4;
  int parts[3];
  std::size_t at = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    parts[i] = fixedNumber(token, at, lengths[i]);
    if (parts[i] < 0) return false;
    at += lengths[i];
    if (i < 2 && token[at++] != separator) return false;
  }
  for (const DateOrder& order : separator == '.' ? DotOrders : SlashOrders) {
    // Four digits are the year's, so only an order that puts the year there fits.
    if (lengths[order.month] == 4 || lengths[order.day] == 4) continue;
    const int year = fullYear(parts[order.year], lengths[order.year]);
    const int month = parts[order.month], day = parts[order.day];
    if (!isCalendarDate(year, month, day)) continue;
    raw.year = year;
    raw.month = month;
    raw.day = day;
    return true;
  }
  return false;
}

// "15:09:55", or with the job's other time separators, "15.09.55".
bool readJobTime(std::string_view token, RawEntry& raw) {
  if (token.size() != 8 || token[2] != token[5] || TimeSeparators.find(token[2]) == std::string_view::npos)
    return false;
  const int hour = fixedNumber(token, 0, 2), minute = fixedNumber(token, 3, 2), second = fixedNumber(token, 6, 2);
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return false;
  raw.hour = hour;
  raw.minute = minute;
  return true;
}

bool isObjectType(std::string_view token) { return token.size() >= 2 && token.front() == '*'; }

EntryType objectType(std::string_view type) {
  if (equalsNoCase(type, "*DIR") || equalsNoCase(type, "*LIB") || equalsNoCase(type, "*FLR") ||
      equalsNoCase(type, "*DDIR"))
    return EntryType::Directory;
  if (equalsNoCase(type, "*SYMLNK")) return EntryType::Link;
  return EntryType::File;
}

// The part of a path the listed directory holds: the last one, and for a
// member also the file it is in.
std::string_view ownPart(std::string_view path, bool member) {
  std::size_t slash = path.rfind('/');
  if (member && slash != std::string_view::npos && slash > 0) slash = path.rfind('/', slash - 1);
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool readOs400(std::string_view line, RawEntry& raw) {
  const Tokens<MaxHeadTokens> t(line);
  std::size_t k = 0;
  // The owner, unless the line starts with the size, the date or the type.
  const bool ownerless = isObjectType(t[0]) || (allDigits(t[0]) && readJobDate(t[1], raw)) || readJobDate(t[0], raw);
  if (!ownerless) raw.owner = t[k++];
  // Size, date and time, or none of them (a member); the size alone may be blank.
  if (!isObjectType(t[k])) {
    if (allDigits(t[k])) raw.size = readUnsigned(t[k++]);
    if (!readJobDate(t[k++], raw) || !readJobTime(t[k++], raw)) return false;
  }
  const std::string_view type = t[k];
  if (!isObjectType(type)) return false;
  raw.perms = type;
  std::string_view name = t.restAfter(k);
  const bool holder = !name.empty() && name.back() == '/';
  if (holder) name.remove_suffix(1);
  const bool file = equalsNoCase(type, "*FILE");
  raw.type = objectType(type);
  if (holder && !file) raw.type = EntryType::Directory;
  raw.name = ownPart(name, equalsNoCase(type, "*MEM"));
  return !raw.name.empty();
}
