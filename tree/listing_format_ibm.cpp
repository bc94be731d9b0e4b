// IBM hosts. MVS lists datasets:
//   Volume Unit    Referred Ext Used Recfm Lrecl BlkSz Dsorg Dsname
//   WORK01 3390   2003/03/17  1   15  FB      80  3120  PO  ACCOUNT.CNTL
// where a partitioned dataset (PO) holds members and is listed like a
// directory; "Migrated" and "Pseudo Directory" lines carry only a name.
// Members of a partitioned dataset come with statistics, as load modules
// with a hex size, or as a name alone (only an MVS server is believed there).
// Sizes in tracks or records are no byte sizes, so those entries have 0.
// OS/400 lists objects with their owner and type, a name that may carry a
// path, and '/' behind what holds other objects:
//   QSYS   77824 02/23/00 15:09:55 *DIR   QOpenSys/
//   QSYS                           *MEM   MYLIB.LIB/MYFILE.FILE/MBR.MBR
#include "tree/listing_formats.h"
#include "tree/listing_text.h"

namespace {

constexpr std::size_t MaxHeadTokens = 12;
constexpr std::size_t MaxMemberName = 8;

// 2003/03/17
bool readSlashDate(std::string_view token, RawEntry& raw) {
  if (token.size() != 10 || token[4] != '/' || token[7] != '/') return false;
  const int year = fixedNumber(token, 0, 4), month = fixedNumber(token, 5, 2), day = fixedNumber(token, 8, 2);
  if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31) return false;
  raw.year = year;
  raw.month = month;
  raw.day = day;
  return true;
}

bool isMemberName(std::string_view token) {
  if (token.empty() || token.size() > MaxMemberName) return false;
  for (char c : token)
    if (!isDigit(c) && !(upper(c) >= 'A' && upper(c) <= 'Z') && c != '@' && c != '#' && c != '$') return false;
  return true;
}

bool isHex(std::string_view token, std::size_t size) {
  if (token.size() != size) return false;
  for (char c : token)
    if (!isDigit(c) && !(upper(c) >= 'A' && upper(c) <= 'F')) return false;
  return true;
}

std::uint64_t hexValue(std::string_view token) {
  std::uint64_t value = 0;
  for (char c : token) value = value * 16 + static_cast<std::uint64_t>(isDigit(c) ? c - '0' : upper(c) - 'A' + 10);
  return value;
}

std::string_view unquoted(std::string_view name) {
  if (name.size() >= 2 && name.front() == '\'' && name.back() == '\'') return name.substr(1, name.size() - 2);
  return name;
}

bool readDataset(const Tokens<MaxHeadTokens>& t, RawEntry& raw) {
  // Volume, unit, referred date (or **NONE**), extents, used, record
  // format, record length, block size, organisation, name.
  if (t.count < 10) return false;
  if (t[2] != "**NONE**" && !readSlashDate(t[2], raw)) return false;
  if (!allDigits(t[3]) || !allDigits(t[4]) || !allDigits(t[6]) || !allDigits(t[7])) return false;
  const std::string_view organisation = t[8];
  raw.type = startsWithNoCase(organisation, "PO") ? EntryType::Directory : EntryType::File;
  raw.perms = organisation;
  raw.owner = t[0];
  raw.name = unquoted(t.restAfter(8));
  return true;
}

bool readMember(const Tokens<MaxHeadTokens>& t, ServerKind kind, RawEntry& raw) {
  if (!isMemberName(t[0])) return false;
  // With statistics: version.modification, created, changed, time, size...
  if (t.count >= 5 && t[1].size() == 5 && t[1][2] == '.' && readSlashDate(t[3], raw) &&
      readClock(t[4], {}, true, raw)) {
    RawEntry created;
    if (!readSlashDate(t[2], created)) return false;
    raw.name = t[0];
    return true;
  }
  // A load module: name, size and TTR in hex, then its attributes.
  if (t.count >= 3 && isHex(t[1], 6) && isHex(t[2], 6)) {
    raw.size = hexValue(t[1]);
    raw.name = t[0];
    return true;
  }
  if (t.count == 1 && kind == KindIbmMvs) {
    raw.name = t[0];
    return true;
  }
  return false;
}

}  // namespace

bool readMvs(std::string_view line, ServerKind kind, RawEntry& raw) {
  const Tokens<MaxHeadTokens> t(line);
  if (equalsNoCase(t[0], "Migrated") && t.count == 2) {
    raw.name = unquoted(t[1]);
    return true;
  }
  if (equalsNoCase(t[0], "Pseudo") && equalsNoCase(t[1], "Directory") && t.count == 3) {
    raw.type = EntryType::Directory;
    raw.name = unquoted(t[2]);
    return true;
  }
  RawEntry entry;
  if (!readDataset(t, entry)) {
    entry = RawEntry{};
    if (!readMember(t, kind, entry)) return false;
  }
  raw = entry;
  return true;
}

bool readOs400(std::string_view line, RawEntry& raw) {
  const Tokens<MaxHeadTokens> t(line);
  std::size_t typeAt = 1;
  if (t[1].empty() || t[1].front() != '*') {
    // Owner, size, date, time, type.
    if (!allDigits(t[1]) || !readNumericDate(t[2], raw) || !readClock(t[3], {}, true, raw)) return false;
    raw.size = readUnsigned(t[1]);
    typeAt = 4;
  }
  const std::string_view type = t[typeAt];
  if (type.size() < 2 || type.front() != '*') return false;
  raw.owner = t[0];
  raw.perms = type;
  std::string_view name = t.restAfter(typeAt);
  const bool holder = !name.empty() && name.back() == '/';
  if (holder) name.remove_suffix(1);
  // The name may carry the path of the object that holds it; the tree
  // wants the last part.
  const std::size_t slash = name.rfind('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  raw.type = holder || equalsNoCase(type, "*DIR") || equalsNoCase(type, "*LIB") || equalsNoCase(type, "*FLR")
                 ? EntryType::Directory
                 : EntryType::File;
  raw.name = name;
  return !name.empty();
}
