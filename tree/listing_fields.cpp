#include "tree/listing_fields.h"

#include "tree/listing_text.h"

namespace {

constexpr std::string_view NoTime = "  :  ";
constexpr std::string_view LinkArrow = " -> ";

class Signature {
 public:
  void add(std::string_view text) {
    for (char c : text) mix(static_cast<unsigned char>(c));
    mix(0);  // only a name may hold a NUL, and it comes last
  }
  std::uint64_t value() const { return hash_ == 0 ? 1 : hash_; }

 private:
  void mix(unsigned char byte) {
    hash_ ^= byte;
    hash_ *= 1099511628211ULL;
  }
  std::uint64_t hash_ = 14695981039346656037ULL;
};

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
  if (raw.type != EntryType::Directory && raw.size == SizeOutOfRange) {
    reason = "a size that does not fit 64 bits";
    return LineReading::NotUnderstood;
  }
  clearEntry(out);
  out.type = raw.type;
  out.isDirectory = raw.type == EntryType::Directory;
  out.size = out.isDirectory ? 0 : raw.size;
  out.othersCanRead = raw.othersCanRead;
  out.utc = raw.utc;

  FixedText date(out.dateText);
  if (raw.month != 0) {
    out.month = raw.month;
    out.day = raw.day;
    out.year = raw.yearFromClock ? yearForTime(raw.month, raw.day, now) : raw.year;
    out.yearGuessed = raw.yearFromClock;
    date.appendNumber(raw.month, 2);
    date.append("/");
    date.appendNumber(raw.day, 2);
    date.append("/");
    date.appendNumber(out.year, 4);
  }
  FixedText clock(out.timeText);
  if (raw.hour >= 0 && raw.minute >= 0) {
    out.hour = raw.hour;
    out.minute = raw.minute;
    clock.appendNumber(raw.hour, 2);
    clock.append(":");
    clock.appendNumber(raw.minute, 2);
  } else {
    clock.append(NoTime);
  }

  // Whole: servers on file systems that count UTF-16 units show names of
  // more than 255 bytes, and a cut one names nothing on the server.
  const std::string_view name = raw.name;
  out.name.assign(name);
  out.bareNameLength = static_cast<std::uint16_t>(name.size());
  if (raw.nameHasTarget) {
    // The first arrow: a target may hold one, a name seldom does.
    const std::size_t arrow = name.find(LinkArrow);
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
  signature.add(decimalDigits(sizeDigits, raw.size));
  signature.add(std::string_view(out.dateText, date.size()));
  signature.add(std::string_view(out.timeText, clock.size()));
  signature.add(out.name);
  out.signature = signature.value();
  reason = {};
  return LineReading::Entry;
}
