#include "tree/listing_text.h"

#include <charconv>

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (upper(a[i]) != upper(b[i])) return false;
  return true;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalsNoCase(text.substr(0, prefix.size()), prefix);
}

std::string_view skipBlanks(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return text;
}

std::string_view trimBlanks(std::string_view text) {
  text = skipBlanks(text);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

std::uint64_t readUnsigned(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  constexpr std::uint64_t Max = UINT64_MAX;
  std::uint64_t value = 0;
  for (; i < text.size() && isDigit(text[i]); ++i) {
    const auto digit = static_cast<std::uint64_t>(text[i] - '0');
    // value * 10 + digit > Max, without a division per digit.
    if (value > Max / 10 || (value == Max / 10 && digit > Max % 10)) return Max;
    value = value * 10 + digit;
  }
  return negative ? (~value + 1) : value;
}

int readDay(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int value = 0;
  // The bound is checked before each digit, so "1234" stops at 123.
  for (; i < text.size() && isDigit(text[i]) && value < 100; ++i) value = value * 10 + (text[i] - '0');
  return negative ? -value : value;
}

int fixedNumber(std::string_view text, std::size_t at, std::size_t count) {
  // `at` is checked first, or the subtraction would wrap; ten digits could overflow an int.
  if (at > text.size() || text.size() - at < count || count == 0 || count > 9) return -1;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!isDigit(text[i])) return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool readGroupedDigits(std::string_view text, std::uint64_t& value) {
  // Groups of three behind the first, all separated the same way.
  const std::size_t first = text.find_first_of(",.");
  if (first == std::string_view::npos) {
    if (!allDigits(text)) return false;
    value = readUnsigned(text);
    return true;
  }
  const char separator = text[first];
  if (first == 0 || first > 3 || !allDigits(text.substr(0, first))) return false;
  std::uint64_t total = readUnsigned(text.substr(0, first));
  // `i` stands on a separator each round: "1,234,567" goes 1, 1234, 1234567. A short last group or
  // a second kind of separator fails, and `value` is then left untouched.
  for (std::size_t i = first; i < text.size(); i += 4) {
    if (text[i] != separator || text.size() - i < 4 || !allDigits(text.substr(i + 1, 3))) return false;
    const std::uint64_t group = readUnsigned(text.substr(i + 1, 3));
    if (total > (UINT64_MAX - group) / 1000) return false;
    total = total * 1000 + group;
  }
  value = total;
  return true;
}

long civilDays(int year, int month, int day) {
  // Years are counted from March, so a leap day comes last and shifts no month behind it.
  year -= month <= 2 ? 1 : 0;
  const long era = (year >= 0 ? year : year - 399) / 400;
  const long yoe = year - era * 400;
  // With March as month 0, (153 * m + 2) / 5 is the days before month m: 31 for April, 61 for May.
  const long doy = (153L * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

int yearForTime(int month, int day, const std::tm& now) {
  int year = now.tm_year + 1900;
  if (month == 0) return year;
  const long today = civilDays(year, now.tm_mon + 1, now.tm_mday);
  // On 2 January, 3 January keeps this year, but 4 January and 30 December go to the last.
  if (civilDays(year, month, day) > today + 1) --year;
  return year;
}

bool isCalendarDate(int year, int month, int day) {
  constexpr int Days[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is checked before it indexes Days.
  if (month < 1 || month > 12 || day < 1 || day > Days[month - 1]) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return !(month == 2 && day == 29 && !leap);
}

std::string_view decimalDigits(char* digits, std::uint64_t value) {
  // 24 bytes hold the longest value, 20 digits, so this cannot fail. No terminator is written.
  auto [end, ec] = std::to_chars(digits, digits + 24, value);
  (void)ec;
  return {digits, static_cast<std::size_t>(end - digits)};
}

void civilFromDays(long days, int& year, int& month, int& day) {
  days += 719468;
  const long era = (days >= 0 ? days : days - 146096) / 146097;
  const long doe = days - era * 146097;
  // Takes out the leap days before dividing: day 1460, the first 29 February, gives 1459 / 365 =
  // 3, where 1460 / 365 would start year 4 too early.
  const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Undoes the month formula of civilDays: day 31 gives month 1, April, and then day 1.
  const long mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}
