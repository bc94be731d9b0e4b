// MVS lists datasets:
//   Volume Unit    Referred Ext Used Recfm Lrecl BlkSz Dsorg Dsname
//   WORK01 3390   2003/03/17  1   15  FB      80  3120  PO  ACCOUNT.CNTL
// A partitioned dataset (PO, PO-E) holds members and is a directory, whose
// listing is its member list; every other dataset is a file. Datasets that
// are not on disk show only some fields: a VSAM cluster only "VSAM" and its
// name, its data and index components a volume and unit too; a tape
// dataset its volume and "Tape" or "Not Direct Access Device"; a migrated
// one "Migrated"; a qualifier that only begins other names is a "Pseudo
// Directory". Members of a partitioned dataset come with ISPF statistics,
// as load modules with a hex size, or as a name alone (only an MVS server
// is believed there). Sizes in tracks or records are no byte sizes, so
// those entries have 0.
#include "tree/listing_formats.h"
#include "tree/listing_text.h"

namespace {

constexpr std::size_t MaxHeadTokens = 12;
constexpr std::size_t MaxMemberName = 8;
constexpr std::size_t MaxQualifier = 8;
constexpr std::size_t MaxDatasetName = 44;
constexpr std::size_t MaxVolume = 6;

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

bool isNameByte(char c) { return isDigit(c) || (upper(c) >= 'A' && upper(c) <= 'Z') || c == '@' || c == '#' || c == '$'; }

bool isMemberName(std::string_view token) {
  if (token.empty() || token.size() > MaxMemberName) return false;
  for (char c : token)
    if (!isNameByte(c)) return false;
  return true;
}

// A volume serial: 1 to 6 letters and digits.
bool isVolume(std::string_view token) { return !token.empty() && token.size() <= MaxVolume && isMemberName(token); }

// Qualifiers of 1 to 8 bytes between dots, 44 bytes at most (a GDG
// generation's qualifier too: G0001V00).
bool isDatasetName(std::string_view name) {
  if (name.empty() || name.size() > MaxDatasetName) return false;
  std::size_t qualifier = 0;
  for (char c : name) {
    if (c == '.') {
      if (qualifier == 0) return false;
      qualifier = 0;
    } else if (isNameByte(c) || c == '-') {
      if (++qualifier > MaxQualifier) return false;
    } else {
      return false;
    }
  }
  return qualifier != 0;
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

// Lines of datasets that show only some fields; `name` is the last token,
// which every such line ends with.
bool readPartialDataset(const Tokens<MaxHeadTokens>& t, RawEntry& raw) {
  const std::string_view name = unquoted(t[t.count - 1]);
  if (t.count < 2 || !isDatasetName(name)) return false;
  const auto is = [&t](std::size_t k, std::string_view word) { return equalsNoCase(t[k], word); };
  bool fits = false;
  if (t.count == 2) {
    // "Migrated NAME", or a VSAM cluster: "VSAM NAME".
    fits = is(0, "Migrated") || is(0, "VSAM");
  } else if (t.count == 3) {
    // "Pseudo Directory NAME", or a tape: "T01234 Tape NAME".
    if (is(0, "Pseudo") && is(1, "Directory")) {
      raw.type = EntryType::Directory;
      fits = true;
    } else {
      fits = isVolume(t[0]) && is(1, "Tape");
    }
  } else if (t.count == 4) {
    // A VSAM component: "VSAM01 3390 VSAM NAME.DATA".
    fits = isVolume(t[0]) && isMemberName(t[1]) && is(2, "VSAM");
  } else if (t.count == 5) {
    // The same with the day it was last referred to.
    fits = isVolume(t[0]) && isMemberName(t[1]) && is(3, "VSAM") && (t[2] == "**NONE**" || readSlashDate(t[2], raw));
  } else if (t.count == 6) {
    // A dataset on a device that is no disk: "ARCIVE Not Direct Access Device NAME".
    fits = isVolume(t[0]) && is(1, "Not") && is(2, "Direct") && is(3, "Access") && is(4, "Device");
  }
  if (fits) raw.name = name;
  return fits;
}

}  // namespace

bool readMvs(std::string_view line, ServerKind kind, RawEntry& raw) {
  const Tokens<MaxHeadTokens> t(line);
  if (t.count <= 6) {
    RawEntry partial;
    if (readPartialDataset(t, partial)) {
      raw = partial;
      return true;
    }
  }
  RawEntry entry;
  if (!readDataset(t, entry)) {
    entry = RawEntry{};
    if (!readMember(t, kind, entry)) return false;
  }
  raw = entry;
  return true;
}
