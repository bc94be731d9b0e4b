// Listing lines of any bytes, read as each server kind would be, one at a
// time, in order through the reader that joins wrapped VMS entries, and as
// MLSD lines: an entry, when there is one, has a name the tree can hold and
// texts that fit the report's columns; a line without one says why.
//
// Input: the first byte picks the kind (low four bits, modulo the number of
// kinds) and the day the reading happens (high four bits); the rest is one
// or more lines separated by LF.
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "tree/server_kind.h"
#include "fuzz/fuzz_support.h"
#include "tree/listing_normaliser.h"
#include "tree/listing_reader.h"
#include "tree/mlsd_facts.h"

namespace {

constexpr int KindCount = KindUnixOsf1 + 1;
constexpr std::size_t ReportDateLength = 10;  // mm/dd/yyyy
constexpr std::size_t ReportTimeLength = 5;   // hh:mm or "  :  "

struct Day {
  int year, month, day;
};
// Around the turns of the year and a leap day, where the year of a line that
// shows a time is guessed.
constexpr Day Days[16] = {
    {2026, 12, 23}, {1997, 6, 1},  {2027, 1, 1},  {2026, 12, 31}, {2024, 2, 29}, {2025, 3, 1},
    {2000, 1, 1},   {1999, 12, 31}, {2038, 1, 19}, {1970, 1, 1},   {2026, 1, 2},  {2026, 6, 15},
    {2100, 2, 28},  {2023, 11, 30}, {1900, 3, 1},  {9999, 12, 31},
};

std::tm at(const Day& d) {
  std::tm t{};
  t.tm_year = d.year - 1900;
  t.tm_mon = d.month - 1;
  t.tm_mday = d.day;
  t.tm_hour = 12;
  return t;
}

void checkEntry(const ListingEntry& entry) {
  const std::size_t nameLength = entry.name.size();
  fuzz::check(nameLength >= 1, "a name of at least one byte");
  const std::string_view name(entry.name);
  fuzz::check(name != "." && name != "..", "no . or .. entry");
  const std::size_t feed = name.find('\n');
  fuzz::check(feed == std::string_view::npos || feed + 1 == nameLength, "an LF only as a name's last byte");
  fuzz::check(entry.bareNameLength >= 1 && entry.bareNameLength <= nameLength, "the bare name inside the name");
  fuzz::check(entry.linkTargetOffset <= nameLength, "the link target inside the name");
  const std::size_t dateLength = strnlen(entry.dateText, DateTextSize);
  fuzz::check(dateLength == 0 || dateLength == ReportDateLength, "a date of 10 bytes or none");
  fuzz::check((dateLength == 0) == (entry.month == 0), "date text and month agree");
  fuzz::check(strnlen(entry.timeText, TimeTextSize) == ReportTimeLength, "a time of 5 bytes");
  fuzz::check((entry.hour < 0) == (std::strcmp(entry.timeText, "  :  ") == 0), "time text and hour agree");
  fuzz::check(entry.month >= 0 && entry.month <= 12 && entry.hour <= 23 && entry.minute <= 59, "moment in range");
  fuzz::check(strnlen(entry.unique, sizeof entry.unique) <= MaxUniqueLength, "unique terminated");
  fuzz::check(entry.signature != 0, "signature never 0");
  fuzz::check(entry.isDirectory == (entry.type == EntryType::Directory), "directory flag and type agree");
  if (entry.isDirectory) fuzz::check(entry.size == 0, "a directory has no size");
}

void checkReading(LineReading reading, std::string_view reason, const ListingEntry& entry) {
  fuzz::check(reason.empty() == (reading == LineReading::Entry), "a reason exactly for lines without an entry");
  if (reading == LineReading::Entry) checkEntry(entry);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto kind = static_cast<ServerKind>((data[0] & 0x0F) % KindCount);
  const std::tm now = at(Days[data[0] >> 4]);
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);

  ListingReader reader(kind);
  for (;;) {
    const std::size_t feed = rest.find('\n');
    const std::string_view line = rest.substr(0, feed);

    ListingEntry entry;
    // Nothing of an earlier entry may show through.
    EntryFacts scrambled;
    std::memset(&scrambled, 0x5A, sizeof scrambled);
    static_cast<EntryFacts&>(entry) = scrambled;
    entry.name.assign(300, 'Z');
    std::string_view reason;
    const LineReading reading = readListingLine(line, kind, now, entry, reason);
    checkReading(reading, reason, entry);

    // The same line read twice gives the same entry: the signature that tells
    // a directory's echo apart depends on nothing else; the wrapper agrees.
    ListingEntry again;
    fuzz::check(parseListingLine(line, kind, now, again) == (reading == LineReading::Entry),
                "the same line reads the same");
    if (reading == LineReading::Entry) fuzz::check(again.signature == entry.signature, "the same line hashes the same");

    ListingEntry joined;
    checkReading(reader.read(line, now, joined, reason), reason, joined);
    reader.takeUnfinished();

    ListingEntry facts;
    static_cast<EntryFacts&>(facts) = scrambled;
    facts.name.assign(300, 'Z');
    const LineReading mlsd = parseMlsdLine(line, facts, reason);
    checkReading(mlsd, reason, facts);
    if (mlsd == LineReading::Entry) fuzz::check(facts.utc == (facts.month != 0), "MLSD times are UTC");

    if (feed == std::string_view::npos) break;
    rest.remove_prefix(feed + 1);
  }
  reader.finish();
  reader.takeUnfinished();
  return 0;
}
