// Netware lines: a type letter, the rights in brackets, the owner, the size
// and a Unix-style date:
//   d [RWCEAFMS] supervisor            512       Jan 16 18:53    login
#include "tree/listing_formats.h"
#include "tree/listing_text.h"

namespace {

constexpr std::size_t MaxHeadTokens = 8;

// At least one character must stand between the brackets, so "[]" is refused; dashes count, so
// "[--------]" passes.
bool isRights(std::string_view token) {
  if (token.size() < 3 || token.front() != '[' || token.back() != ']') return false;
  for (char c : token.substr(1, token.size() - 2))
    if (c != '-' && !(upper(c) >= 'A' && upper(c) <= 'Z')) return false;
  return true;
}

}  // namespace

bool readNetware(std::string_view line, RawEntry& raw) {
  const Tokens<MaxHeadTokens> t(line);
  const std::string_view type = t[0];
  // These tokens are checked first because the bracketed rights tell such a line from other
  // listings that begin with a type letter or a dash.
  if ((type != "d" && type != "-") || !isRights(t[1]) || !allDigits(t[3])) return false;
  const int month = monthNumber(t[4]);
  const std::string_view day = t[5];
  if (month == 0 || day.size() > 2 || !allDigits(day)) return false;
  raw.month = month;
  raw.day = readDay(day);
  if (raw.day < 1 || raw.day > 31) return false;
  const std::string_view when = t[6];
  // Four digits are a year, and the hour and minute keep their -1, so the entry shows no time.
  if (when.size() == 4 && allDigits(when)) {
    raw.year = static_cast<int>(readUnsigned(when));
  } else if (readClock(when, {}, false, raw) && when.size() <= 5) {
    // readClock also takes a joined AM or PM, as in "10:15PM"; the limit of five characters keeps
    // that form out.
    raw.yearFromClock = true;
  } else {
    return false;
  }
  raw.type = type == "d" ? EntryType::Directory : EntryType::File;
  raw.perms = t[1];
  raw.owner = t[2];
  raw.size = readUnsigned(t[3]);
  raw.name = t.restAfter(6);
  return !raw.name.empty();
}
