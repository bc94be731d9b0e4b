// `ls -l` lines: by fixed columns where every field stands in its column,
// otherwise by their fields.
#include <algorithm>
#include <cstring>

#include "tree/listing_formats.h"
#include "tree/listing_text.h"

namespace {

// ---- Fixed columns

// Where each field stands. Unix-style lines (BSD and OSF/1 after their
// extra column is removed) and the Windows NT layout differ.
struct Columns {
  std::size_t links, owner, group, groupLength, size, sizeLength, month, day, time, name;
};
constexpr Columns UnixColumns{11, 15, 24, 7, 32, 8, 41, 45, 48, 54};
constexpr Columns WindowsColumns{11, 15, 24, 8, 33, 12, 46, 50, 53, 59};
constexpr std::size_t RemovedColumn = 30;  // BSD and OSF/1 only

// A line as the column reading sees it: the first HeadSize columns copied
// (with the BSD column removed), and every control byte past column 0 the
// end of the field it stands in. The name is read from the line itself.
class ColumnLine {
 public:
  static constexpr std::size_t HeadSize = ColumnHeadSize;

  // The fields are read from `head`, which must outlive the views of them.
  ColumnLine(std::string_view line, bool removeColumn, char (&head)[HeadSize]) : line_(line), head_(head) {
    shift_ = removeColumn && line.size() > RemovedColumn ? 1 : 0;
    length_ = line.size() - shift_;
    const std::size_t copied = std::min(HeadSize, length_);
    const std::size_t before = std::min(copied, RemovedColumn);
    std::memcpy(head_, line.data(), before);
    if (copied > before) std::memcpy(head_ + before, line.data() + before + shift_, copied - before);
  }

  std::size_t size() const { return length_; }
  char at(std::size_t i) const {
    if (i >= length_ || i >= HeadSize) return '\0';
    return (i > 0 && isControl(head_[i])) ? '\0' : head_[i];
  }
  // At most `count` bytes from column `i`, up to a control byte.
  std::string_view field(std::size_t i, std::size_t count) const {
    std::size_t end = i;
    while (end < i + count && at(end) != '\0') ++end;
    return {head_ + std::min(i, HeadSize), end - i};
  }
  // From column `i` to the end of the line, every byte.
  std::string_view rest(std::size_t i) const {
    const std::size_t from = i + (i >= RemovedColumn ? shift_ : 0);
    if (from >= line_.size()) return {};
    return line_.substr(from);
  }

 private:
  std::string_view line_;
  std::size_t shift_ = 0;
  std::size_t length_ = 0;
  char (&head_)[HeadSize];
};

// Every separator blank, a month name, a day, and a time or a year where
// the columns expect them: only then do the columns say the same as the
// fields.
bool standsInColumns(const ColumnLine& s, const Columns& c) {
  for (std::size_t sep : {std::size_t{10}, std::size_t{14}, std::size_t{23}, c.size - 1, c.month - 1, c.month + 3,
                          c.day + 2, c.time + 5})
    if (s.at(sep) != ' ') return false;
  if (monthNumber(s.field(c.month, 3)) == 0) return false;
  // A device's "major, minor" can fill the size columns; only fields read it.
  if (s.field(c.size, c.sizeLength).find(',') != std::string_view::npos) return false;
  const char d0 = s.at(c.day), d1 = s.at(c.day + 1);
  const bool dayOk = (isDigit(d0) && isDigit(d1)) || (d0 == ' ' && (isDigit(d1) || d1 == ' '));
  if (!dayOk) return false;
  const std::string_view t = s.field(c.time, 5);
  if (t.size() != 5) return false;
  if (t[0] == ' ') return allDigits(t.substr(1));
  // A time of day, or the line is no listing line at all.
  const int hour = fixedNumber(t, 0, 2), minute = fixedNumber(t, 3, 2);
  return t[2] == ':' && hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59;
}

bool isExecutable(std::string_view perms) {
  // 's' and 't' include the x bit, 'S' and 'T' do not.
  for (std::size_t i : {std::size_t{3}, std::size_t{6}, std::size_t{9}})
    if (i < perms.size() && (perms[i] == 'x' || perms[i] == 's' || perms[i] == 't')) return true;
  return false;
}

// `ls -F` marks a directory with '/' and an executable file with '*'. A
// directory name cannot end in '/', so that mark is always safe to take off;
// '*' is taken off only where the line itself says the file is executable,
// and '|' and '=' only on a FIFO or a socket. Any other name keeps its last
// byte: a file really named "notes*" with no x bit stays so.
std::string_view withoutTypeMark(std::string_view name, char typeLetter, bool executable) {
  if (name.size() < 2) return name;
  const char last = name.back();
  const char letter = lower(typeLetter);
  const bool mark = (last == '/' && letter == 'd') || (last == '*' && letter == '-' && executable) ||
                    (last == '|' && letter == 'p') || (last == '=' && letter == 's');
  return mark ? name.substr(0, name.size() - 1) : name;
}

void readByColumns(const ColumnLine& s, const Columns& c, RawEntry& raw) {
  raw.type = unixEntryType(s.at(0));
  raw.perms = trimBlanks(s.field(0, 10));
  raw.othersCanRead = raw.perms.size() > 7 && upper(raw.perms[7]) == 'R';
  raw.links = trimBlanks(s.field(c.links, 3));
  raw.owner = trimBlanks(s.field(c.owner, 8));
  raw.group = trimBlanks(s.field(c.group, c.groupLength));
  raw.size = readUnsigned(s.field(c.size, c.sizeLength));
  raw.month = monthNumber(s.field(c.month, 3));
  raw.day = readDay(s.field(c.day, 2));
  const std::string_view when = s.field(c.time, 5);
  if (when[0] == ' ') {
    raw.year = fixedNumber(when, 1, 4);
  } else {
    raw.yearFromClock = true;
    raw.hour = fixedNumber(when, 0, 2);
    raw.minute = fixedNumber(when, 3, 2);
  }
  raw.nameHasTarget = raw.type == EntryType::Link;
  raw.name = withoutTypeMark(s.rest(c.name), s.at(0), isExecutable(raw.perms));
}

// ---- By fields

constexpr std::size_t MaxHeadTokens = 12;  // everything up to the end of the date
// An octal mode with its file type: "40755" (a directory) to "0100644".
constexpr std::size_t MinOctalModeDigits = 5;
constexpr std::size_t MaxOctalModeDigits = 7;

bool isPermissionLetter(char c) {
  switch (c) {
    case 'r': case 'w': case 'x': case 's': case 'S': case 't': case 'T': case 'l': case 'L': case '-':
      return true;
    default:
      return false;
  }
}

bool isPermissions(std::string_view token) {
  if (token.size() < 10) return false;
  for (char c : token.substr(1, 9))
    if (!isPermissionLetter(c)) return false;
  return true;
}

// The octal form some servers print instead of the letters: "0100644",
// "40755". It must hold the file type: "644" alone cannot tell a directory.
bool readOctalMode(std::string_view token, RawEntry& raw, char& typeLetter, bool& executable) {
  if (token.size() < MinOctalModeDigits || token.size() > MaxOctalModeDigits) return false;
  unsigned mode = 0;
  for (char c : token) {
    if (c < '0' || c > '7') return false;
    mode = mode * 8 + static_cast<unsigned>(c - '0');
  }
  switch ((mode >> 12) & 017) {
    case 010: typeLetter = '-'; break;
    case 004: typeLetter = 'd'; break;
    case 012: typeLetter = 'l'; break;
    case 002: typeLetter = 'c'; break;
    case 006: typeLetter = 'b'; break;
    case 001: typeLetter = 'p'; break;
    case 014: typeLetter = 's'; break;
    default: return false;
  }
  raw.othersCanRead = (mode & 04) != 0;
  executable = (mode & 0111) != 0;
  return true;
}

// The year of "Jan 5 2020", or the time of "Jan 5 10:00".
bool readYearOrTime(std::string_view token, RawEntry& raw) {
  if (token.size() == 4 && allDigits(token)) {
    raw.year = static_cast<int>(readUnsigned(token));
    return true;
  }
  if (!readClock(token, {}, false, raw) || token.size() > 5) return false;
  raw.yearFromClock = true;
  return true;
}

bool isZone(std::string_view token) {
  return token.size() == 5 && (token[0] == '+' || token[0] == '-') && allDigits(token.substr(1));
}

// A date starting at token m, in one of the forms servers print:
//   "Jan  5  2020", "Jan  5 10:00"     month name, day, year or time
//   "1  5  2020", "12 5 10:00"         the same with a numeric month
//   "01-05  2020", "01-05 10:00"       mm-dd, year or time
//   "2005-06-07 21:22[:33[.frac]] [+0200]"   ISO
// The number of tokens it takes, or 0.
template <std::size_t N>
std::size_t readDate(const Tokens<N>& t, std::size_t m, RawEntry& raw) {
  const std::string_view first = t[m];
  if (first.size() == 10 && first[4] == '-' && first[7] == '-') {  // ISO
    raw.year = fixedNumber(first, 0, 4);
    raw.month = fixedNumber(first, 5, 2);
    raw.day = fixedNumber(first, 8, 2);
    if (raw.year < 0 || !isCalendarDate(raw.year, raw.month, raw.day)) return 0;
    if (t[m + 1].size() < 5 || !readClock(t[m + 1], {}, true, raw)) return 0;
    return isZone(t[m + 2]) && m + 3 < t.count ? 3 : 2;
  }
  if (first.size() == 5 && first[2] == '-') {  // mm-dd
    raw.month = fixedNumber(first, 0, 2);
    raw.day = fixedNumber(first, 3, 2);
    if (!isCalendarDate(2000, raw.month, raw.day)) return 0;
    return readYearOrTime(t[m + 1], raw) ? 2 : 0;
  }
  const std::string_view day = t[m + 1];
  raw.month = monthNumber(first);
  // A numeric month: one or two digits, read here (every owner and group
  // of digits is tried as one on the way to the date).
  if (raw.month == 0 && first.size() <= 2 && allDigits(first))
    raw.month = first.size() == 1 ? first[0] - '0' : (first[0] - '0') * 10 + (first[1] - '0');
  if (raw.month < 1 || raw.month > 12 || day.size() > 2 || !allDigits(day)) return 0;
  raw.day = readDay(day);
  if (raw.day < 1 || raw.day > 31) return 0;
  return readYearOrTime(t[m + 2], raw) ? 3 : 0;
}

bool isDeviceMajor(std::string_view token) {
  return token.size() >= 2 && token.back() == ',' && allDigits(token.substr(0, token.size() - 1));
}
bool isDeviceNumbers(std::string_view token) {
  const std::size_t comma = token.find(',');
  return comma != std::string_view::npos && comma > 0 && allDigits(token.substr(0, comma)) &&
         allDigits(token.substr(comma + 1));
}

}  // namespace

// "123", or with a unit as `ls -h` prints it: "33.5k", "2M" (powers of 1024,
// so the size is as near as the line allows).
bool readSizeWithUnit(std::string_view token, std::uint64_t& size) {
  if (allDigits(token)) {
    size = readUnsigned(token);
    return true;
  }
  constexpr std::string_view Units = "KMGTP";
  if (token.size() < 2) return false;
  const std::size_t unit = Units.find(upper(token.back()));
  if (unit == std::string_view::npos) return false;
  const std::string_view number = token.substr(0, token.size() - 1);
  const std::size_t dot = number.find('.');
  const std::string_view whole = number.substr(0, dot);
  const std::string_view fraction = dot == std::string_view::npos ? std::string_view{} : number.substr(dot + 1);
  if (!allDigits(whole) || whole.size() > 6 || (dot != std::string_view::npos && !allDigits(fraction)) ||
      fraction.size() > 3)
    return false;
  const std::uint64_t multiplier = std::uint64_t{1} << (10 * (unit + 1));
  std::uint64_t tenths = 1;
  for (std::size_t i = 0; i < fraction.size(); ++i) tenths *= 10;
  const std::uint64_t wholeUnits = readUnsigned(whole);
  const std::uint64_t part = readUnsigned(fraction) * multiplier / tenths;
  // "999999P" is past 64 bits: out of range, never wrapped.
  size = wholeUnits > (SizeOutOfRange - part) / multiplier ? SizeOutOfRange : wholeUnits * multiplier + part;
  return true;
}

bool readUnixColumns(std::string_view line, std::size_t sentLength, ServerKind kind, char (&head)[ColumnHeadSize],
                     RawEntry& raw) {
  const bool windows = kind == KindWindowsNT;
  const Columns& columns = windows ? WindowsColumns : UnixColumns;
  // The blanks behind the permissions and the link count stand left of the
  // BSD column: most lines that are not in the columns fail there, before
  // their head is copied.
  if (sentLength < MinColumnLineLength || line.size() <= 14 || line[10] != ' ' || line[14] != ' ') return false;
  const ColumnLine source(line, kind == KindUnixBsd || kind == KindUnixOsf1, head);
  if (!standsInColumns(source, columns)) return false;
  readByColumns(source, columns, raw);
  return true;
}

FieldReading readUnixFields(std::string_view line, RawEntry& raw) {
  const Tokens<MaxHeadTokens> t(line);
  // The type is the first letter of the permissions, wherever they start:
  // some servers put a blank before them.
  char typeLetter = t[0].empty() ? '\0' : t[0][0];
  bool executable = false;
  if (isPermissions(t[0])) {
    executable = isExecutable(t[0]);
    raw.othersCanRead = upper(t[0][7]) == 'R';
  } else if (!readOctalMode(t[0], raw, typeLetter, executable)) {
    return FieldReading::NoShape;
  }
  // Only the date's fields change before a fit is found: each try starts
  // from them as they were (a copy of the whole entry cost more than the rest).
  const RawEntry::When start = raw.when();

  // Up to three of link count, owner and group (some servers print none),
  // then a size (or a device's "major, minor"), then the date. The leftmost
  // fit wins, so a name that looks like a date stays a name.
  for (std::size_t m = 2; m + 1 < t.count; ++m) {
    raw.setWhen(start);
    const std::size_t dateTokens = readDate(t, m, raw);
    if (dateTokens == 0) continue;
    std::size_t sizeStart = m - 1;
    std::uint64_t size = 0;
    // Most sizes are plain digits, which no device's numbers are.
    const std::string_view sizeToken = t[m - 1];
    const bool digits = allDigits(sizeToken);
    if (!digits && isDeviceNumbers(sizeToken)) {
      size = 0;
    } else if (digits && m >= 3 && isDeviceMajor(t[m - 2])) {
      sizeStart = m - 2;
    } else if (digits) {
      size = readUnsigned(sizeToken);
    } else if (!readSizeWithUnit(sizeToken, size)) {
      continue;
    }
    const std::size_t middle = sizeStart - 1;  // link count, owner, group
    if (middle > 3) continue;
    const std::size_t last = m + dateTokens - 1;
    const std::size_t nameBegin = t.at[last].end + 1;  // the single blank behind the date
    if (nameBegin >= line.size()) return FieldReading::NoName;

    raw.type = unixEntryType(typeLetter);
    raw.perms = t[0];
    if (middle == 3) {
      raw.links = t[1];
      raw.owner = t[2];
      raw.group = t[3];
    } else if (middle == 2 && allDigits(t[1])) {
      raw.links = t[1];
      raw.owner = t[2];
    } else if (middle == 2) {
      raw.owner = t[1];
      raw.group = t[2];
    } else if (middle == 1 && allDigits(t[1])) {
      raw.links = t[1];
    } else if (middle == 1) {
      raw.owner = t[1];
    }
    raw.size = size;
    raw.nameHasTarget = raw.type == EntryType::Link;
    raw.name = withoutTypeMark(line.substr(nameBegin), typeLetter, executable);
    return FieldReading::Entry;
  }
  return FieldReading::NoShape;
}
