// The date-and-clock formats of PC systems: MS-DOS lines of Windows servers
// and the lines of OS/2 servers.
#include "tree/listing_formats.h"
#include "tree/listing_text.h"

namespace {

constexpr std::size_t MaxHeadTokens = 8;  // OS/2: size, up to 3 flags, date, time, ...
constexpr int OS2YearBase = 1900;  // what a three-digit OS/2 year counts from

bool isHalfDay(std::string_view token) { return equalsNoCase(token, "AM") || equalsNoCase(token, "PM"); }

// "mm-dd-yy", or "mm-dd-yyy" with the years since 1900 ("04-23-103" is
// 2003), as some OS/2 servers print them after 1999.
bool readOs2Date(std::string_view token, RawEntry& raw) {
  if ((token.size() != 8 && token.size() != 9) || token[2] != '-' || token[5] != '-') return false;
  const int month = fixedNumber(token, 0, 2), day = fixedNumber(token, 3, 2);
  int year = fixedNumber(token, 6, token.size() - 6);
  if (year < 0 || !isCalendarDate(2000, month, day)) return false;
  if (token.size() == 8) {
    year = fullYear(year, 2);
  } else {
    if (token[6] != '1') return false;  // 100 to 199: 2000 to 2099
    year += OS2YearBase;
  }
  if (!isCalendarDate(year, month, day)) return false;
  raw.year = year;
  raw.month = month;
  raw.day = day;
  return true;
}

}  // namespace

// Only a two-digit year is moved into a century; a four-digit one stays as written.
int fullYear(int year, std::size_t digits) {
  if (digits == 2) return year + (year < TwoDigitYearPivot ? 2000 : 1900);
  return year;
}

bool readNumericDate(std::string_view token, RawEntry& raw) {
  // mm-dd-yy, mm-dd-yyyy, or yyyy-mm-dd; one separator throughout.
  int year = 0, month = 0, day = 0;
  // The place of the first separator tells the order: at index 4 the year leads, at index 2 the
  // month does.
  if (token.size() == 10 && (token[4] == '-' || token[4] == '/') && token[7] == token[4]) {
    year = fixedNumber(token, 0, 4);
    month = fixedNumber(token, 5, 2);
    day = fixedNumber(token, 8, 2);
  } else if ((token.size() == 8 || token.size() == 10) && (token[2] == '-' || token[2] == '/') &&
             token[5] == token[2]) {
    month = fixedNumber(token, 0, 2);
    day = fixedNumber(token, 3, 2);
    year = fixedNumber(token, 6, token.size() - 6);
    // A negative year marks a failed read and must stay negative: with a century added, -1 would
    // become 1999 and pass the range check below.
    if (year >= 0) year = fullYear(year, token.size() - 6);
  } else {
    return false;
  }
  if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31) return false;
  raw.year = year;
  raw.month = month;
  raw.day = day;
  return true;
}

// `half` is an AM or PM that stood as its own token, or empty; `seconds` allows ":ss" behind the
// minutes. `raw` is written only after every check has passed, so a refused token leaves it as it
// was.
bool readClock(std::string_view token, std::string_view half, bool seconds, RawEntry& raw) {
  if (token.size() > 2 && isHalfDay(token.substr(token.size() - 2))) {
    if (!half.empty()) return false;
    half = token.substr(token.size() - 2);
    token.remove_suffix(2);
  }
  const std::size_t colon = token.find(':');
  if (colon == std::string_view::npos || colon < 1 || colon > 2) return false;
  std::string_view minuteText = token.substr(colon + 1);
  // "15:09:55" leaves "09" here. Without `seconds` the longer text stays whole and fails the
  // length check below.
  if (seconds && minuteText.size() > 2) {
    // ":ss", and ".fraction" behind it; both dropped.
    const std::string_view after = minuteText.substr(2);
    if (after.size() < 3 || after[0] != ':' || !allDigits(after.substr(1, 2))) return false;
    if (after.size() > 3 && (after[3] != '.' || !allDigits(after.substr(4)))) return false;
    minuteText = minuteText.substr(0, 2);
  }
  if (minuteText.size() != 2) return false;
  if (!allDigits(token.substr(0, colon)) || !allDigits(minuteText)) return false;
  int hours = static_cast<int>(readUnsigned(token.substr(0, colon)));
  const int minutes = static_cast<int>(readUnsigned(minuteText));
  if (!half.empty()) {
    // Some servers write the hour after midnight as 00 ("00:34AM").
    if (hours > 12) return false;
    // 1:05 PM becomes 13:05 and 12:34 AM becomes 00:34, while 12 PM and 00 AM already are the
    // 24-hour value.
    if (equalsNoCase(half, "PM") && hours < 12) hours += 12;
    if (equalsNoCase(half, "AM") && hours == 12) hours = 0;
  }
  if (hours > 23 || minutes > 59) return false;
  raw.hour = hours;
  raw.minute = minutes;
  return true;
}

// A refused line may leave its date and time in `raw`, so the fields count only when this returns
// true.
bool readMsDos(std::string_view line, RawEntry& raw) {
  const Tokens<MaxHeadTokens> t(line);
  if (!readNumericDate(t[0], raw)) return false;
  // The time, with its AM or PM joined or standing apart.
  std::size_t next = 2;
  // `next` is the token behind the time: 2 for "07:00AM", 3 for "07:00 AM".
  if (isHalfDay(t[2])) {
    if (!readClock(t[1], t[2], false, raw)) return false;
    next = 3;
  } else if (!readClock(t[1], {}, false, raw)) {
    return false;
  }
  const std::string_view kind = t[next];
  if (equalsNoCase(kind, "<DIR>")) {
    raw.type = EntryType::Directory;
  } else if (!readGroupedDigits(kind, raw.size)) {
    return false;
  }
  raw.name = t.restAfter(next);
  return !raw.name.empty();
}

bool readOs2(std::string_view line, RawEntry& raw) {
  const Tokens<MaxHeadTokens> t(line);
  if (!allDigits(t[0])) return false;
  raw.size = readUnsigned(t[0]);
  std::size_t k = 1;
  // Flags: "DIR" for a directory, A (archive), R, H, S, each standing alone.
  for (; k < 4 && k < t.count; ++k) {
    const std::string_view flag = t[k];
    if (equalsNoCase(flag, "DIR")) {
      raw.type = EntryType::Directory;
    } else if (flag.size() != 1 || std::string_view("ARHS").find(upper(flag[0])) == std::string_view::npos) {
      break;
    }
  }
  if (!readOs2Date(t[k], raw)) return false;
  if (!readClock(t[k + 1], {}, false, raw)) return false;
  raw.name = t.restAfter(k + 1);
  return !raw.name.empty();
}
