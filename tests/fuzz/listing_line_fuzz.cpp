// One listing line of any bytes, read as each server kind would be: an
// entry, when there is one, has a name the tree can hold and texts that fit
// the report's columns.
//
// Input: the first byte picks the kind (low four bits) and the day the
// reading happens (high four bits); the rest is the line.
#include <cstring>
#include <ctime>
#include <string_view>

#include "tree/server_kind.h"
#include "fuzz/fuzz_support.h"
#include "tree/listing_normaliser.h"

namespace {

constexpr int KindCount = KindUnixOsf1 + 1;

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
  const std::size_t nameLength = strnlen(entry.name, NameSize);
  fuzz::check(nameLength < NameSize, "name terminated");
  fuzz::check(nameLength >= 1 && nameLength <= MaxNameLength, "name of 1 to 255 bytes");
  const std::string_view name(entry.name, nameLength);
  fuzz::check(name != "." && name != "..", "no . or .. entry");
  for (char c : name) fuzz::check(static_cast<unsigned char>(c) >= 0x20, "a control byte ends the name");
  fuzz::check(strnlen(entry.dateText, DateTextSize) < DateTextSize, "date text terminated");
  fuzz::check(strnlen(entry.timeText, TimeTextSize) < TimeTextSize, "time text terminated");
  fuzz::check(entry.signature != 0, "signature never 0");
  if (entry.isDirectory) fuzz::check(entry.size == 0, "a directory has no size");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto kind = static_cast<ServerKind>((data[0] & 0x0F) % KindCount);
  const std::tm now = at(Days[data[0] >> 4]);
  const std::string_view line(reinterpret_cast<const char*>(data + 1), size - 1);

  ListingEntry entry;
  std::memset(&entry, 0x5A, sizeof entry);  // nothing of an earlier entry may show through
  const bool parsed = parseListingLine(line, kind, now, entry);
  if (parsed) checkEntry(entry);

  // The same line read twice gives the same entry: the signature that tells
  // a directory's echo apart depends on nothing else.
  ListingEntry again;
  fuzz::check(parseListingLine(line, kind, now, again) == parsed, "the same line reads the same");
  if (parsed) fuzz::check(again.signature == entry.signature, "the same line hashes the same");
  return 0;
}
