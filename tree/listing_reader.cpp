#include "tree/listing_reader.h"

#include "tree/listing_fields.h"
#include "tree/listing_formats.h"
#include "tree/listing_line.h"
#include "tree/listing_text.h"

namespace {

constexpr std::size_t MaxHeadTokens = 5;
constexpr std::string_view WrappedName = "a VMS name whose entry goes on on the next line";

bool isBlankLine(std::string_view body) {
  for (char c : body)
    if (c != ' ' && c != '\t') return false;
  return true;
}

// The words that open the non-entries knownNonEntry knows, in any case: a line whose
// first word is none of them is none of those lines.
bool opensNonEntry(std::string_view body, std::size_t first) {
  std::size_t end = first;
  while (end < body.size() && body[end] != ' ') ++end;
  const std::string_view word = body.substr(first, end - first);
  for (std::string_view opener : {"total", "directory", "grand", "volume", "name"})
    if (equalsNoCase(word, opener)) return true;
  return false;
}

// The non-entries servers are known to send, and why each is one.
// `lead` is the body's first byte that is no blank ('\0' for none).
std::string_view knownNonEntry(std::string_view body, char lead, std::size_t first) {
  // Most lines are entries: one look at their first byte says so, before
  // any token is cut. The letters are those that open the words below (and
  // a tab, which a blank line may hold): a new word needs its letter here.
  switch (lead) {
    case '\0':  // nothing but blanks (or nothing at all), or a NUL
      return first == std::string_view::npos ? "a blank line" : std::string_view{};
    case '\t': return isBlankLine(body) ? "a blank line" : std::string_view{};
    case 't': case 'T': case 'd': case 'D': case 'g': case 'G': case 'v': case 'V': case 'n': case 'N':
      if (!opensNonEntry(body, first)) return {};
      break;
    default: return {};
  }
  const Tokens<MaxHeadTokens> t(body);
  if (isBlankLine(body)) return "a blank line";
  // "total 12", also "total 12k" from a server that prints units.
  if (equalsNoCase(t[0], "total") && t.count == 2 && isDigit(t[1][0])) return "the total of the listing";
  // VMS: "Directory DISK$USER:[SMITH]", "Total of 3 files, 7/12 blocks.",
  // "Grand total of 2 directories, 5 files, ...".
  if (equalsNoCase(t[0], "Directory") && t.count == 2 && t[1].find('[') != std::string_view::npos)
    return "a VMS directory header";
  if ((equalsNoCase(t[0], "Total") && equalsNoCase(t[1], "of") && allDigits(t[2])) ||
      (equalsNoCase(t[0], "Grand") && equalsNoCase(t[1], "total") && equalsNoCase(t[2], "of") && allDigits(t[3])))
    return "a VMS total";
  // MVS column headers of datasets, members and load modules.
  if (equalsNoCase(t[0], "Volume") && equalsNoCase(t[1], "Unit")) return "an MVS column header";
  if (equalsNoCase(t[0], "Name") && (equalsNoCase(t[1], "VV.MM") || (equalsNoCase(t[1], "Size") &&
                                                                     equalsNoCase(t[2], "TTR"))))
    return "an MVS column header";
  return {};
}

// readListingLine's work: `out` is filled only for an entry.
// `sent` and `body` are the line as listingLineSent and listingLineBody cut it.
LineReading readLine(std::string_view sent, std::string_view body, ServerKind kind, const std::tm& now,
                     ListingEntry& out, std::string_view& reason) {
  const std::size_t first = body.find_first_not_of(' ');
  const char lead = first == std::string_view::npos ? '\0' : body[first];
  reason = knownNonEntry(body, lead, first);
  if (!reason.empty()) return LineReading::NotAnEntry;

  // Each reader fills `raw` as it goes, so each starts from a fresh one
  // (cleared only when one before it wrote into it). An EPLF line opens
  // with '+' and an MS-DOS one with its date's digits: for any other line
  // neither reader is asked.
  RawEntry raw;
  bool fresh = true;
  const auto fits = [&raw, &fresh](auto read) {
    if (!fresh) raw = RawEntry{};
    fresh = false;
    return read(raw);
  };
  if ((lead == '+' && fits([&](RawEntry& r) { return readEplf(body, r); })) ||
      (isDigit(lead) && fits([&](RawEntry& r) { return readMsDos(body, r); })))
    return finishEntry(raw, now, out, reason);
  if (!fresh) raw = RawEntry{};
  // A line not in the columns leaves `raw` fresh for the fields.
  char columnHead[ColumnHeadSize];
  if (readUnixColumns(body, sent.size(), kind, columnHead, raw)) return finishEntry(raw, now, out, reason);
  fresh = false;  // whatever the fields give, they wrote into it
  switch (readUnixFields(body, raw)) {
    case FieldReading::Entry:
      return finishEntry(raw, now, out, reason);
    case FieldReading::NoName:
      reason = "a listing line without a name";
      return LineReading::NotUnderstood;
    case FieldReading::NoShape:
      break;
  }
  if (isVmsWrappedName(body)) {
    reason = WrappedName;
    return LineReading::NotAnEntry;
  }
  if (fits([&](RawEntry& r) { return readVms(body, r); }) || fits([&](RawEntry& r) { return readMvs(body, kind, r); }) ||
      fits([&](RawEntry& r) { return readOs400(body, r); }) || fits([&](RawEntry& r) { return readOs2(body, r); }) ||
      fits([&](RawEntry& r) { return readNetware(body, r); }))
    return finishEntry(raw, now, out, reason);
  reason = "no listing format fits";
  return LineReading::NotUnderstood;
}

LineReading readCutLine(std::string_view sent, std::string_view body, ServerKind kind, const std::tm& now,
                        ListingEntry& out, std::string_view& reason) {
  const LineReading reading = readLine(sent, body, kind, now, out, reason);
  // Nothing of an earlier line may show through a line without an entry.
  if (reading != LineReading::Entry) clearEntry(out);
  return reading;
}

}  // namespace

LineReading readListingLine(std::string_view line, ServerKind kind, const std::tm& now, ListingEntry& out,
                            std::string_view& reason) {
  const std::string_view sent = listingLineSent(line);
  return readCutLine(sent, listingLineBodyOfSent(sent), kind, now, out, reason);
}

LineReading ListingReader::read(std::string_view line, const std::tm& now, ListingEntry& out,
                                std::string_view& reason) {
  const std::string_view sent = listingLineSent(line);
  const std::string_view body = listingLineBodyOfSent(sent);
  if (!held_.empty()) {
    std::string held = std::move(held_);
    held_.clear();
    if (!body.empty() && body.front() == ' ') {
      joined_ = held;
      joined_.append(body);
      if (readListingLine(joined_, kind_, now, out, reason) == LineReading::Entry) return LineReading::Entry;
    }
    unfinished_ = std::move(held);
  }
  if (isVmsWrappedName(body)) {
    held_.assign(body);
    clearEntry(out);
    reason = WrappedName;
    return LineReading::NotAnEntry;
  }
  return readCutLine(sent, body, kind_, now, out, reason);
}

void ListingReader::finish() {
  if (!held_.empty()) unfinished_ = std::move(held_);
  held_.clear();
}

std::string ListingReader::takeUnfinished() {
  std::string text = std::move(unfinished_);
  unfinished_.clear();
  return text;
}
