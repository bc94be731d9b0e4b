// VMS directory lines (UCX, Multinet and their likes):
//   BUILD.COM;1      1/3      2-JUN-2005 13:47:19  [GROUP,SMITH]  (RWED,RWED,RE,)
// The size is in blocks of 512 bytes, used/allocated; only the used count
// is taken. Some servers print it with a unit instead ("2KB", powers of
// 1024), leave the time out, or put the owner before the size. A month
// name that is not one of the English ones fits no VMS line: its number
// would be a guess. A directory is NAME.DIR;1 and is named NAME, so its
// path can be listed; a file keeps its version (FOO.TXT;1 and FOO.TXT;2
// are two files). A long name stands alone on its line and the rest
// follows on the next.
#include "tree/listing_formats.h"
#include "tree/listing_text.h"

namespace {

constexpr std::size_t MaxHeadTokens = 8;  // name, owner, size, date, time, protection, and one more
constexpr std::uint64_t VmsBlockSize = 512;
constexpr std::string_view DirectorySuffix = ".DIR";

// NAME.EXT;12: a name, then ';' and a version number.
bool isVersionedName(std::string_view token) {
  const std::size_t semicolon = token.rfind(';');
  return semicolon != std::string_view::npos && semicolon > 0 && allDigits(token.substr(semicolon + 1));
}

// 2-JUN-2005 or 02-JUN-2005.
bool readVmsDate(std::string_view token, RawEntry& raw) {
  const std::size_t dash = token.find('-');
  if (dash != 1 && dash != 2) return false;
  if (token.size() != dash + 9 || token[dash + 4] != '-') return false;
  const int day = fixedNumber(token, 0, dash);
  const int month = monthNumber(token.substr(dash + 1, 3));
  const int year = fixedNumber(token, dash + 5, 4);
  if (year < 0 || !isCalendarDate(year, month, day)) return false;
  raw.day = day;
  raw.month = month;
  raw.year = year;
  return true;
}

// "2KB": a size with a unit, for servers that print one instead of blocks.
bool readUnitBytes(std::string_view token, std::uint64_t& size) {
  if (token.size() < 3 || upper(token.back()) != 'B' || isDigit(token[token.size() - 2])) return false;
  return readSizeWithUnit(token.substr(0, token.size() - 1), size);
}

// "5" or "5/6" blocks, or "2KB" or "2KB/4KB": the used part.
bool readVmsSize(std::string_view token, std::uint64_t& size) {
  const std::size_t slash = token.find('/');
  const std::string_view used = token.substr(0, slash);
  const std::string_view allocated = slash == std::string_view::npos ? std::string_view{} : token.substr(slash + 1);
  std::uint64_t ignored = 0;
  if (allDigits(used)) {
    if (slash != std::string_view::npos && !allDigits(allocated)) return false;
    const std::uint64_t blocks = readUnsigned(used);
    size = blocks > UINT64_MAX / VmsBlockSize ? UINT64_MAX : blocks * VmsBlockSize;
    return true;
  }
  if (slash != std::string_view::npos && !readUnitBytes(allocated, ignored)) return false;
  return readUnitBytes(used, size);
}

bool isOwner(std::string_view token) { return token.size() >= 2 && token.front() == '[' && token.back() == ']'; }
bool isProtection(std::string_view token) {
  return token.size() >= 2 && token.front() == '(' && token.back() == ')';
}

}  // namespace

bool isVmsWrappedName(std::string_view line) {
  // Asked of every line: one token, from the first byte on, with the
  // version's ';' in it. Most lines have a second token, seen at once.
  if (line.empty() || line.front() == ' ') return false;
  const std::size_t blank = line.find(' ');
  if (blank != std::string_view::npos && line.find_first_not_of(' ', blank) != std::string_view::npos) return false;
  const std::string_view name = line.substr(0, blank);
  return name.find(';') != std::string_view::npos && isVersionedName(name);
}

bool readVms(std::string_view line, RawEntry& raw) {
  const Tokens<MaxHeadTokens> t(line);
  const std::string_view name = t[0];
  if (line.front() == ' ' || !isVersionedName(name)) return false;
  // [GROUP,OWNER] or [OWNER] before the size or behind the date and time;
  // the size, the date, the time if shown, the (system,owner,group,world)
  // protection last; nothing else.
  std::size_t k = 1;
  if (isOwner(t[k])) raw.owner = t[k++];
  if (!readVmsSize(t[k++], raw.size) || !readVmsDate(t[k++], raw)) return false;
  if (readClock(t[k], {}, true, raw)) ++k;
  if (raw.owner.empty() && isOwner(t[k])) raw.owner = t[k++];
  if (isProtection(t[k])) {
    const std::string_view protection = t[k++];
    raw.perms = protection;
    const std::size_t world = protection.rfind(',');
    raw.othersCanRead = world != std::string_view::npos && protection.substr(world).find('R') != std::string_view::npos;
  }
  if (k < t.count) return false;
  const std::string_view base = name.substr(0, name.rfind(';'));
  if (base.size() > DirectorySuffix.size() &&
      equalsNoCase(base.substr(base.size() - DirectorySuffix.size()), DirectorySuffix)) {
    raw.type = EntryType::Directory;
    raw.name = base.substr(0, base.size() - DirectorySuffix.size());
  } else {
    raw.name = name;
  }
  return true;
}
