/*
 * Turns the raw fields read from one listing line into a finished ListingEntry. finishEntry first
 * turns away lines it cannot use, then clears the output and fills in type, size, date, time and
 * name. The date and time texts written on the way go into a Signature together with the raw
 * columns and the name, so the hashing has to come last. unixEntryType stands apart and only maps
 * a type letter to an entry type.
 */
#include "tree/listing_fields.h"

#include "tree/listing_text.h"

namespace {

constexpr std::string_view NoTime = "  :  ";
constexpr std::string_view LinkArrow = " -> ";

class Signature {
 public:
  // The closing zero byte keeps field borders in the hash: "ab", "c" and "a", "bc" feed different
  // bytes.
  void add(std::string_view text) {
    for (char c : text) mix(static_cast<unsigned char>(c));
    mix(0);  // only a name may hold a NUL, and it comes last
  }
  // Never returns 0; a hash that comes out as 0 is given as 1.
  std::uint64_t value() const { return hash_ == 0 ? 1 : hash_; }

 private:
  void mix(unsigned char byte) {
    hash_ ^= byte;
    hash_ *= 1099511628211ULL;
  }
  std::uint64_t hash_ = 14695981039346656037ULL;
};

// A number that appendNumber writes in exactly `count` digits: the date's
// and the clock's fields as nearly every line gives them.
bool inDigits(int value, int count) { return value >= 0 && value < (count == 2 ? 100 : 10000); }

// `count` digits of `value`, leading zeros included, at `at`.
void putDigits(char* at, int value, int count) {
  // Fills from the last digit backwards, so 7 in two digits gives '0', '7'. Higher digits would be
  // lost without notice, hence inDigits comes first.
  for (int i = count - 1; i >= 0; --i) {
    at[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

}  // namespace

EntryType unixEntryType(char letter) {
  switch (upper(letter)) {
    case 'D':
      return EntryType::Directory;
    case 'L':
      return EntryType::Link;
    case '-':
    case 'F':
      return EntryType::File;
    default:
      return EntryType::Other;
  }
}

LineReading finishEntry(const RawEntry& raw, const std::tm& now, ListingEntry& out, std::string_view& reason) {
  if (raw.name == "." || raw.name == "..") {
    reason = "the directory itself or its parent";
    return LineReading::NotAnEntry;
  }
  if (raw.name.empty()) {
    reason = "an entry without a name";
    return LineReading::NotUnderstood;
  }
  // A directory passes with any size, as its size is set to 0 below.
  if (raw.type != EntryType::Directory && raw.size == SizeOutOfRange) {
    reason = "a size that does not fit 64 bits";
    return LineReading::NotUnderstood;
  }
  // Only past the refusals, so a refused line leaves the caller's entry untouched.
  clearEntry(out);
  out.type = raw.type;
  out.isDirectory = raw.type == EntryType::Directory;
  out.size = out.isDirectory ? 0 : raw.size;
  out.othersCanRead = raw.othersCanRead;
  out.utc = raw.utc;

  std::size_t dateLength = 0;
  if (raw.month != 0) {
    out.month = raw.month;
    out.day = raw.day;
    out.year = raw.yearFromClock ? yearForTime(raw.month, raw.day, now) : raw.year;
    out.yearGuessed = raw.yearFromClock;
    if (inDigits(out.month, 2) && inDigits(out.day, 2) && inDigits(out.year, 4)) {
      putDigits(out.dateText, out.month, 2);
      out.dateText[2] = '/';
      putDigits(out.dateText + 3, out.day, 2);
      out.dateText[5] = '/';
      putDigits(out.dateText + 6, out.year, 4);
      dateLength = 10;
    } else {
      // Values of unusual width take this path, so the length comes from the text and not from a
      // constant.
      FixedText date(out.dateText);
      date.appendNumber(raw.month, 2);
      date.append("/");
      date.appendNumber(raw.day, 2);
      date.append("/");
      date.appendNumber(out.year, 4);
      dateLength = date.size();
    }
  }
  std::size_t timeLength = 0;
  if (raw.hour >= 0 && raw.minute >= 0) {
    out.hour = raw.hour;
    out.minute = raw.minute;
    if (inDigits(raw.hour, 2) && inDigits(raw.minute, 2)) {
      putDigits(out.timeText, raw.hour, 2);
      out.timeText[2] = ':';
      putDigits(out.timeText + 3, raw.minute, 2);
      timeLength = 5;
    } else {
      FixedText clock(out.timeText);
      clock.appendNumber(raw.hour, 2);
      clock.append(":");
      clock.appendNumber(raw.minute, 2);
      timeLength = clock.size();
    }
  } else {
    FixedText clock(out.timeText);
    clock.append(NoTime);
    timeLength = clock.size();
  }

  // Whole: servers on file systems that count UTF-16 units show names of
  // more than 255 bytes, and a cut one names nothing on the server.
  const std::string_view name = raw.name;
  out.name.assign(name);
  out.bareNameLength = static_cast<std::uint16_t>(name.size());
  if (raw.nameHasTarget) {
    // The first arrow: a target may hold one, a name seldom does.
    const std::size_t arrow = name.find(LinkArrow);
    // For "lib -> usr/lib" the arrow is at 3: the bare name has 3 bytes and the target starts at
    // 7. An arrow at 0 would leave an empty name, so it is not split.
    if (arrow != std::string_view::npos && arrow > 0) {
      out.bareNameLength = static_cast<std::uint16_t>(arrow);
      out.linkTargetOffset = static_cast<std::uint16_t>(arrow + LinkArrow.size());
    }
  }

  char sizeDigits[24];
  Signature signature;
  signature.add(raw.perms);
  signature.add(raw.links);
  signature.add(raw.owner);
  signature.add(raw.group);
  // This is the raw size, so a directory's signature changes with it although out.size stays 0.
  signature.add(decimalDigits(sizeDigits, raw.size));
  signature.add(std::string_view(out.dateText, dateLength));
  signature.add(std::string_view(out.timeText, timeLength));
  signature.add(out.name);
  out.signature = signature.value();
  reason = {};
  return LineReading::Entry;
}
