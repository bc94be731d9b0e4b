#include "tree/mlsd_facts.h"

#include <charconv>
#include <ctime>
#include <string>

#include "tree/listing_fields.h"
#include "tree/listing_line.h"
#include "tree/listing_text.h"

namespace {

constexpr std::size_t ModifyDigits = 14;  // YYYYMMDDHHMMSS

// YYYYMMDDHHMMSS[.sss]; the seconds are dropped, as the report has none.
bool readModify(std::string_view value, RawEntry& raw) {
  // The length and digit checks come first, so the fixed offsets below always fall on digits.
  if (value.size() < ModifyDigits || !allDigits(value.substr(0, ModifyDigits))) return false;
  const std::string_view fraction = value.substr(ModifyDigits);
  if (!fraction.empty() && (fraction[0] != '.' || !allDigits(fraction.substr(1)))) return false;
  const int year = fixedNumber(value, 0, 4), month = fixedNumber(value, 4, 2), day = fixedNumber(value, 6, 2);
  const int hour = fixedNumber(value, 8, 2), minute = fixedNumber(value, 10, 2);
  // Nothing is stored until every check has passed, so a rejected value leaves raw as it was.
  if (!isCalendarDate(year, month, day) || hour > 23 || minute > 59) return false;
  raw.year = year;
  raw.month = month;
  raw.day = day;
  raw.hour = hour;
  raw.minute = minute;
  raw.utc = true;
  return true;
}

// "OS.unix=slink", "OS.unix=symlink", "OS.xyz=hardlink": any OS type that
// says link, in any case.
bool namesLink(std::string_view type) {
  // Adding to i instead of subtracting from size() keeps a type shorter than four characters from
  // wrapping round.
  for (std::size_t i = 0; i + 4 <= type.size(); ++i)
    if (equalsNoCase(type.substr(i, 4), "link")) return true;
  return false;
}

struct Facts {
  std::string_view type, perm, unique;
  bool typeGiven = false, permGiven = false;
  bool sizeUnreadable = false;  // a size that is no count of bytes, or one past 64 bits
};

// Decimal digits only: a sign, a blank or a value past 64 bits is no size,
// and guessing one (saturating, negating) would report a size never listed.
bool readSize(std::string_view value, std::uint64_t& size) {
  if (!allDigits(value)) return false;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), size);
  return error == std::errc{} && end == value.data() + value.size();
}

// A name is one path component: a '/' would put the entry in another
// directory, and ".." outside the listed one.
bool oneComponent(std::string_view name) { return name.find('/') == std::string_view::npos && name != ".."; }

}  // namespace

LineReading parseMlsdLine(std::string_view line, ListingEntry& out, std::string_view& reason) {
  clearEntry(out);
  const std::string_view body = listingLineBody(line);
  const std::size_t blank = body.find(' ');
  if (blank == std::string_view::npos) {
    reason = body.empty() ? "a blank line" : "no blank between the facts and the name";
    return body.empty() ? LineReading::NotAnEntry : LineReading::NotUnderstood;
  }
  std::string_view facts = body.substr(0, blank);
  RawEntry raw;
  raw.type = EntryType::Other;
  Facts seen;
  while (!facts.empty()) {
    const std::size_t semicolon = facts.find(';');
    const std::string_view fact = facts.substr(0, semicolon);
    facts.remove_prefix(semicolon == std::string_view::npos ? facts.size() : semicolon + 1);
    const std::size_t equals = fact.find('=');
    if (equals == std::string_view::npos) continue;  // no fact of RFC 3659's form: ignored like an unknown one
    const std::string_view name = fact.substr(0, equals), value = fact.substr(equals + 1);
    if (equalsNoCase(name, "type")) {
      seen.type = value;
      seen.typeGiven = true;
    } else if (equalsNoCase(name, "size")) {
      seen.sizeUnreadable = !readSize(value, raw.size);
    } else if (equalsNoCase(name, "modify")) {
      readModify(value, raw);
    } else if (equalsNoCase(name, "perm")) {
      seen.perm = value;
      seen.permGiven = true;
    } else if (equalsNoCase(name, "unique")) {
      seen.unique = value;
    }
  }

  std::string linked;
  raw.name = body.substr(blank + 1);
  const std::string_view type = seen.type;
  if (equalsNoCase(type, "cdir") || equalsNoCase(type, "pdir")) {
    reason = "the directory itself or its parent";
    return LineReading::NotAnEntry;
  }
  // Facts that cannot be taken as given make no entry, never a guessed one.
  if (!seen.typeGiven) {
    reason = "no type fact";
    return LineReading::NotUnderstood;
  }
  if (seen.sizeUnreadable) {
    reason = "a size that is no 64-bit count of bytes";
    return LineReading::NotUnderstood;
  }
  if (!oneComponent(body.substr(blank + 1))) {
    reason = "a name that is not one path component";
    return LineReading::NotUnderstood;
  }
  if (equalsNoCase(type, "file")) {
    raw.type = EntryType::File;
  } else if (equalsNoCase(type, "dir")) {
    raw.type = EntryType::Directory;
  } else if (startsWithNoCase(type, "OS.") && namesLink(type)) {
    // OS.unix=slink:/target; the target, when given, shows as in LIST.
    raw.type = EntryType::Link;
    const std::size_t colon = type.find(':');
    if (colon != std::string_view::npos && colon + 1 < type.size() && !raw.name.empty()) {
      linked.append(raw.name).append(" -> ").append(type.substr(colon + 1));
      raw.name = linked;
      raw.nameHasTarget = true;
    }
  }

  const LineReading reading = finishEntry(raw, std::tm{}, out, reason);
  if (reading != LineReading::Entry) return reading;
  if (seen.permGiven) {
    out.listable = seen.perm.find_first_of("leLE") != std::string_view::npos;
  }
  if (!seen.unique.empty() && seen.unique.size() <= MaxUniqueLength) {
    for (std::size_t i = 0; i < seen.unique.size(); ++i) out.unique[i] = lower(seen.unique[i]);
  }
  return reading;
}

LineReading parseMlsdLine(std::string_view line, ListingEntry& out) {
  std::string_view reason;
  return parseMlsdLine(line, out, reason);
}
