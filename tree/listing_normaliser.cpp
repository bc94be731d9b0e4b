#include "tree/listing_normaliser.h"

#include <array>
#include <charconv>
#include <cstring>
#include <string>

namespace {

constexpr std::array<std::string_view, 12> MonthNames{"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                      "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
constexpr std::string_view YearTime = "  :  ";

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isControl(char c) { return static_cast<unsigned char>(c) < 0x20; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool allDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!isDigit(c)) return false;
  return true;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (upper(a[i]) != upper(b[i])) return false;
  return true;
}

// 1 to 12, or 0 for a text that is no month name.
int monthNumber(std::string_view text) {
  for (std::size_t i = 0; i < MonthNames.size(); ++i)
    if (equalsNoCase(text, MonthNames[i])) return static_cast<int>(i) + 1;
  return 0;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// The text up to its first control byte; column 0 is never taken for one,
// so a line is never empty for that reason alone.
std::string_view cutAtControl(std::string_view text) {
  for (std::size_t i = 1; i < text.size(); ++i)
    if (isControl(text[i])) return text.substr(0, i);
  return text;
}

// Leading blanks, an optional sign, digits up to the first non-digit; too
// many digits saturate, '-' negates modulo 2^64, no digits give 0.
std::uint64_t readUnsigned(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  constexpr std::uint64_t Max = UINT64_MAX;
  std::uint64_t value = 0;
  for (; i < text.size() && isDigit(text[i]); ++i) {
    const auto digit = static_cast<std::uint64_t>(text[i] - '0');
    if (value > (Max - digit) / 10) return Max;
    value = value * 10 + digit;
  }
  return negative ? (~value + 1) : value;
}

// Day fields are two bytes, so the value stays within -9..99.
int readDay(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int value = 0;
  for (; i < text.size() && isDigit(text[i]) && value < 1000; ++i) value = value * 10 + (text[i] - '0');
  return negative ? -value : value;
}

// Appends into a fixed text, never past its end, always terminated.
template <std::size_t Size>
class FixedText {
 public:
  explicit FixedText(char (&area)[Size]) : area_(area) { area_[0] = '\0'; }
  void append(std::string_view text) {
    for (char c : text) {
      if (length_ + 1 >= Size) break;
      area_[length_++] = c;
    }
    area_[length_] = '\0';
  }
  void appendNumber(int value, int minDigits) {
    char digits[16];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value < 0 ? -value : value);
    (void)ec;
    const auto count = static_cast<int>(end - digits);
    if (value < 0) append("-");
    for (int pad = count + (value < 0 ? 1 : 0); pad < minDigits; ++pad) append("0");
    append(std::string_view(digits, static_cast<std::size_t>(count)));
  }

 private:
  char (&area_)[Size];
  std::size_t length_ = 0;
};

// Days since 1970-01-01 of a proleptic Gregorian date; day 0 is the last of
// the month before, which is what a blank day field should compare as.
long civilDays(int year, int month, int day) {
  year -= month <= 2 ? 1 : 0;
  const long era = (year >= 0 ? year : year - 399) / 400;
  const long yoe = year - era * 400;
  const long doy = (153L * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// A listing shows a time instead of a year for recent entries, so a date
// more than a day ahead of today (a day of slack for time zones) is last
// year's.
int yearForTime(int month, int day, const std::tm& now) {
  int year = now.tm_year + 1900;
  if (month == 0) return year;
  const long today = civilDays(year, now.tm_mon + 1, now.tm_mday);
  if (civilDays(year, month, day) > today + 1) --year;
  return year;
}

// What every reading extracts from a line, before the texts are built.
struct RawEntry {
  bool isDirectory = false;
  std::string_view perms, links, owner, group, name;
  std::uint64_t size = 0;
  int month = 0;  // 0: no month name
  int day = 0;
  bool yearFromClock = false;
  std::string_view yearText;  // when not from the clock
  std::string_view timeText;
  char yearArea[8] = {};   // for readings that compute the year text
  char clockArea[8] = {};  // for readings that compute the time text
};

class Signature {
 public:
  void add(std::string_view text) {
    for (char c : text) mix(static_cast<unsigned char>(c));
    mix(0);  // no field holds a NUL, so fields cannot run into each other
  }
  std::uint64_t value() const { return hash_ == 0 ? 1 : hash_; }

 private:
  void mix(unsigned char byte) {
    hash_ ^= byte;
    hash_ *= 1099511628211ULL;
  }
  std::uint64_t hash_ = 14695981039346656037ULL;
};

bool finishEntry(const RawEntry& raw, const std::tm& now, ListingEntry& out) {
  if (raw.name.empty() || raw.name == "." || raw.name == "..") return false;
  out.isDirectory = raw.isDirectory;
  out.size = raw.isDirectory ? 0 : raw.size;
  out.othersCanRead = raw.perms.size() > 7 && upper(raw.perms[7]) == 'R';

  FixedText date(out.dateText);
  if (raw.month != 0) {
    date.appendNumber(raw.month, 2);
    date.append("/");
    date.appendNumber(raw.day, 2);
  } else {
    // Without a month the column date text has lost its day as well.
    date.append("/");
  }
  date.append("/");
  if (raw.yearFromClock)
    date.appendNumber(yearForTime(raw.month, raw.day, now), 4);
  else
    date.append(raw.yearText);
  FixedText(out.timeText).append(raw.timeText);

  // Linux names end at 255 bytes, so a longer name is cut there.
  FixedText name(out.name);
  name.append(raw.name.substr(0, MaxNameLength));

  char sizeDigits[24];
  auto [end, ec] = std::to_chars(sizeDigits, sizeDigits + sizeof sizeDigits, raw.size);
  (void)ec;
  Signature signature;
  signature.add(raw.perms);
  signature.add(raw.links);
  signature.add(raw.owner);
  signature.add(raw.group);
  signature.add(std::string_view(sizeDigits, static_cast<std::size_t>(end - sizeDigits)));
  signature.add(out.dateText);
  signature.add(out.timeText);
  signature.add(out.name);
  out.signature = signature.value();
  return true;
}

// ---- MS-DOS lines: 12-22-26  09:15PM       <DIR>          pub

bool readMsDosDate(std::string_view token, RawEntry& raw) {
  if (token.size() != 8 && token.size() != 10) return false;
  for (std::size_t i = 0; i < token.size(); ++i) {
    const bool dash = i == 2 || i == 5;
    if (dash ? token[i] != '-' : !isDigit(token[i])) return false;
  }
  raw.month = (token[0] - '0') * 10 + (token[1] - '0');
  raw.day = (token[3] - '0') * 10 + (token[4] - '0');
  if (raw.month < 1 || raw.month > 12 || raw.day < 1 || raw.day > 31) return false;
  int year = 0;
  for (char c : token.substr(6)) year = year * 10 + (c - '0');
  if (token.size() == 8) year += year < TwoDigitYearPivot ? 2000 : 1900;
  FixedText(raw.yearArea).appendNumber(year, 4);
  raw.yearText = raw.yearArea;
  return true;
}

bool readMsDosTime(std::string_view token, RawEntry& raw) {
  std::string_view half;
  if (token.size() > 2 && !isDigit(token.back())) {
    half = token.substr(token.size() - 2);
    token.remove_suffix(2);
    if (!equalsNoCase(half, "AM") && !equalsNoCase(half, "PM")) return false;
  }
  const std::size_t colon = token.find(':');
  if (colon == std::string_view::npos || colon < 1 || colon > 2 || token.size() != colon + 3) return false;
  if (!allDigits(token.substr(0, colon)) || !allDigits(token.substr(colon + 1))) return false;
  int hours = token[0] - '0';
  if (colon == 2) hours = hours * 10 + (token[1] - '0');
  const int minutes = (token[colon + 1] - '0') * 10 + (token[colon + 2] - '0');
  if (!half.empty()) {
    if (hours < 1 || hours > 12) return false;
    if (equalsNoCase(half, "PM") && hours < 12) hours += 12;
    if (equalsNoCase(half, "AM") && hours == 12) hours = 0;
  }
  if (hours > 23 || minutes > 59) return false;
  FixedText clock(raw.clockArea);
  clock.appendNumber(hours, 2);
  clock.append(":");
  clock.appendNumber(minutes, 2);
  raw.timeText = raw.clockArea;
  return true;
}

// Splits off the next blank-separated token; `rest` keeps what follows it.
std::string_view nextToken(std::string_view& rest) {
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  const std::size_t end = std::min(rest.find(' '), rest.size());
  std::string_view token = rest.substr(0, end);
  rest.remove_prefix(end);
  return token;
}

bool readMsDos(std::string_view line, RawEntry& raw) {
  std::string_view rest = cutAtControl(line);
  if (!readMsDosDate(nextToken(rest), raw)) return false;
  if (!readMsDosTime(nextToken(rest), raw)) return false;
  const std::string_view kind = nextToken(rest);
  if (equalsNoCase(kind, "<DIR>")) {
    raw.isDirectory = true;
  } else if (allDigits(kind)) {
    raw.size = readUnsigned(kind);
  } else {
    return false;
  }
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  raw.name = rest;
  return !raw.name.empty();
}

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
// (with the BSD column removed), the name read from the line itself, and
// every control byte past column 0 the end of the field it stands in.
class ColumnLine {
 public:
  static constexpr std::size_t HeadSize = 64;  // every fixed field but the name is below this

  ColumnLine(std::string_view line, bool removeColumn) : line_(line) {
    shift_ = removeColumn && line.size() > RemovedColumn ? 1 : 0;
    length_ = line.size() - shift_;
    for (std::size_t i = 0; i < HeadSize && i < length_; ++i) head_[i] = line[i < RemovedColumn ? i : i + shift_];
  }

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
  // From column `i` to the end of the line or its first control byte.
  std::string_view rest(std::size_t i) const {
    const std::size_t from = i + (i >= RemovedColumn ? shift_ : 0);
    if (from >= line_.size()) return {};
    std::string_view text = line_.substr(from);
    for (std::size_t k = 0; k < text.size(); ++k)
      if (isControl(text[k])) return text.substr(0, k);
    return text;
  }

 private:
  std::string_view line_;
  std::size_t shift_ = 0;
  std::size_t length_ = 0;
  char head_[HeadSize] = {};
};

// Every separator blank, a month name, a day, and a time or a year where
// the columns expect them: only then do the columns say the same as the
// fields.
bool standsInColumns(const ColumnLine& s, const Columns& c) {
  for (std::size_t sep : {std::size_t{10}, std::size_t{14}, std::size_t{23}, c.size - 1, c.month - 1, c.month + 3,
                          c.day + 2, c.time + 5})
    if (s.at(sep) != ' ') return false;
  if (monthNumber(s.field(c.month, 3)) == 0) return false;
  const char d0 = s.at(c.day), d1 = s.at(c.day + 1);
  const bool dayOk = (isDigit(d0) && isDigit(d1)) || (d0 == ' ' && (isDigit(d1) || d1 == ' '));
  if (!dayOk) return false;
  const std::string_view t = s.field(c.time, 5);
  if (t.size() != 5) return false;
  if (t[0] == ' ') return allDigits(t.substr(1));
  return isDigit(t[0]) && isDigit(t[1]) && t[2] == ':' && isDigit(t[3]) && isDigit(t[4]);
}

void readByColumns(const ColumnLine& s, const Columns& c, RawEntry& raw) {
  raw.isDirectory = upper(s.at(0)) == 'D';
  raw.perms = trim(s.field(0, 10));
  raw.links = trim(s.field(c.links, 3));
  raw.owner = trim(s.field(c.owner, 8));
  raw.group = trim(s.field(c.group, c.groupLength));
  raw.size = readUnsigned(s.field(c.size, c.sizeLength));
  raw.month = monthNumber(s.field(c.month, 3));
  raw.day = readDay(s.field(c.day, 2));
  if (s.at(c.time) == ' ') {
    raw.yearText = s.field(c.time + 1, 4);
    raw.timeText = YearTime;
  } else {
    raw.yearFromClock = true;
    raw.timeText = s.field(c.time, 5);
  }
  raw.name = s.rest(c.name);
}

// ---- By fields: type and permissions, link count, owner, [group], size,
// month, day, time or year, then the name as the rest of the line.

struct Token {
  std::size_t begin = 0, end = 0;
};
constexpr std::size_t MaxHeadTokens = 8;  // everything up to the time or year

bool isPermissions(std::string_view token) {
  if (token.size() < 10) return false;
  for (char c : token.substr(1, 9))
    if (std::string_view("rwxsStTlL-").find(c) == std::string_view::npos) return false;
  return true;
}

bool isTime(std::string_view token) {
  const std::size_t colon = token.find(':');
  return (colon == 1 || colon == 2) && token.size() == colon + 3 && allDigits(token.substr(0, colon)) &&
         allDigits(token.substr(colon + 1));
}

enum class FieldReading {
  NoShape,  // no listing line by its fields
  NoName,   // a listing line, but without a name
  Entry,
};

FieldReading readByFields(std::string_view line, RawEntry& raw) {
  const std::string_view text = cutAtControl(line);
  std::array<Token, MaxHeadTokens> tokens{};
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size() && count < MaxHeadTokens;) {
    while (i < text.size() && text[i] == ' ') ++i;
    if (i >= text.size()) break;
    const std::size_t begin = i;
    while (i < text.size() && text[i] != ' ') ++i;
    tokens[count++] = {begin, i};
  }
  auto token = [&](std::size_t k) { return text.substr(tokens[k].begin, tokens[k].end - tokens[k].begin); };
  if (count < 7 || !isPermissions(token(0))) return FieldReading::NoShape;

  // The month is the fifth token with a group, the fourth without; the
  // leftmost fit wins, so a name that looks like a date stays a name.
  for (std::size_t m = 4; m <= 5 && m + 2 < count; ++m) {
    const int month = monthNumber(token(m));
    const std::string_view day = token(m + 1), when = token(m + 2);
    if (month == 0 || !allDigits(token(m - 1)) || day.size() > 2 || !allDigits(day)) continue;
    const int dayValue = readDay(day);
    if (dayValue < 1 || dayValue > 31) continue;
    const bool year = when.size() == 4 && allDigits(when);
    if (!year && !isTime(when)) continue;
    const std::size_t nameBegin = tokens[m + 2].end + 1;  // the single blank behind the time or year
    if (nameBegin >= text.size()) return FieldReading::NoName;

    raw.isDirectory = upper(text[0]) == 'D';
    raw.perms = token(0);
    if (m == 5) {
      raw.links = token(1);
      raw.owner = token(2);
      raw.group = token(3);
    } else if (allDigits(token(1))) {
      raw.links = token(1);
      raw.owner = token(2);
    } else {
      raw.owner = token(1);
      raw.group = token(2);
    }
    raw.size = readUnsigned(token(m - 1));
    raw.month = month;
    raw.day = dayValue;
    if (year) {
      raw.yearText = when;
      raw.timeText = YearTime;
    } else {
      FixedText clock(raw.clockArea);
      if (when.size() == 4) clock.append("0");
      clock.append(when);
      raw.timeText = raw.clockArea;
      raw.yearFromClock = true;
    }
    raw.name = text.substr(nameBegin);
    return FieldReading::Entry;
  }
  return FieldReading::NoShape;
}

}  // namespace

bool parseListingLine(std::string_view line, ServerKind kind, const std::tm& now, ListingEntry& out) {
  out = ListingEntry{};
  RawEntry raw;
  if (readMsDos(line, raw)) return finishEntry(raw, now, out);

  const bool windows = kind == KindWindowsNT;
  const Columns& columns = windows ? WindowsColumns : UnixColumns;
  const ColumnLine source(line, kind == KindUnixBsd || kind == KindUnixOsf1);
  const bool longEnough = line.size() >= MinColumnLineLength;
  if (longEnough && standsInColumns(source, columns)) {
    readByColumns(source, columns, raw);
    return finishEntry(raw, now, out);
  }
  raw = RawEntry{};
  switch (readByFields(line, raw)) {
    case FieldReading::Entry:
      return finishEntry(raw, now, out);
    case FieldReading::NoName:
      return false;
    case FieldReading::NoShape:
      break;
  }
  // A long line of no known shape is still read by columns, whatever stands
  // there, so no line the columns could take is lost; short ones are no
  // entries ("total 12").
  if (!longEnough) return false;
  raw = RawEntry{};
  readByColumns(source, columns, raw);
  return finishEntry(raw, now, out);
}
