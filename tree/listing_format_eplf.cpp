// EPLF lines: '+', facts separated by commas, a tab, the name:
//   +i8388621.29609,m824255902,/,\tdev
//   +i8388621.44468,m839956783,r,s10376,\tRFCEPLF
// '/' marks what can be entered, 'r' what can be fetched; 's' is the size,
// 'm' the time of change in seconds since 1970, UTC.
#include "tree/listing_formats.h"
#include "tree/listing_text.h"

namespace {

constexpr long SecondsPerDay = 86400;
constexpr std::size_t MaxTimeDigits = 12;  // far beyond any real time, and no overflow

void readTimeFact(std::string_view digits, RawEntry& raw) {
  if (!allDigits(digits) || digits.size() > MaxTimeDigits) return;
  const auto seconds = static_cast<long>(readUnsigned(digits));
  civilFromDays(seconds / SecondsPerDay, raw.year, raw.month, raw.day);
  const long inDay = seconds % SecondsPerDay;
  raw.hour = static_cast<int>(inDay / 3600);
  raw.minute = static_cast<int>(inDay / 60 % 60);
  raw.utc = true;
}

}  // namespace

bool readEplf(std::string_view line, RawEntry& raw) {
  if (line.size() < 2 || line[0] != '+') return false;
  const std::size_t tab = line.find('\t');
  if (tab == std::string_view::npos) return false;
  std::string_view facts = line.substr(1, tab - 1);
  bool enter = false, fetch = false;
  while (!facts.empty()) {
    const std::size_t comma = facts.find(',');
    const std::string_view fact = facts.substr(0, comma);
    facts.remove_prefix(comma == std::string_view::npos ? facts.size() : comma + 1);
    if (fact.empty()) continue;
    switch (fact[0]) {
      case '/': enter = true; break;
      case 'r': fetch = true; break;
      case 's':
        if (!allDigits(fact.substr(1))) return false;
        raw.size = readUnsigned(fact.substr(1));
        break;
      case 'm': readTimeFact(fact.substr(1), raw); break;
      default: break;  // 'i' (an identity), 'u' (permissions) and the unknown
    }
  }
  raw.type = enter ? EntryType::Directory : fetch ? EntryType::File : EntryType::Other;
  raw.name = line.substr(tab + 1);
  return true;
}
