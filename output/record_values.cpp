/*
 * Turns a listing entry's type, size and time into the text that output files share. The append
 * functions add to the end of the caller's string and keep what it already holds. The time passes
 * two checks: a rejected date ends appendModified before it has appended, while a rejected hour or
 * minute costs only the part from "T" on.
 */
#include "output/record_values.h"

#include <charconv>
#include <cstdio>

namespace {

// Four digits for the year is all ISO 8601 allows without an agreed
// extension; a listing with a year beyond that has no usable date.
constexpr int LastYear = 9999;

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month) {
  constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

bool isDate(int year, int month, int day) {
  // Month is tested before daysInMonth uses it as an index: month 0 or 13 would read outside its
  // table.
  return year >= 1 && year <= LastYear && month >= 1 && month <= 12 && day >= 1 &&
         day <= daysInMonth(year, month);
}

bool isTime(int hour, int minute) { return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59; }

}  // namespace

std::string_view recordTypeName(RecordType type) {
  switch (type) {
    case RecordType::File:
      return "file";
    case RecordType::Directory:
      return "dir";
    case RecordType::Link:
      return "link";
    case RecordType::Other:
      return "other";
  }
  return "other";
}

void appendSize(std::string& out, const ListingRecord& record) {
  char digits[24];  // 20 digits hold any 64-bit number
  const auto converted = std::to_chars(digits, digits + sizeof digits, record.size);
  out.append(digits, converted.ptr);
}

bool appendModified(std::string& out, const ListingRecord& record) {
  if (!isDate(record.year, record.month, record.day)) return false;
  // The checks bound every number, so the longest text is 17 characters, and sizeof also counts
  // the terminating zero.
  char text[sizeof "9999-12-31T23:59Z"];
  int length = std::snprintf(text, sizeof text, "%04d-%02d-%02d", record.year, record.month, record.day);
  if (isTime(record.hour, record.minute)) {
    length += std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length), "T%02d:%02d%s",
                            record.hour, record.minute, record.utc ? "Z" : "");
  }
  out.append(text, static_cast<std::size_t>(length));
  return true;
}
