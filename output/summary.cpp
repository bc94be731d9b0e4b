/*
 * Renders a RunSummary in two forms: a JSON object that replaces the summary file whole, and short
 * lines for standard error naming what is lacking. The small append helpers each write one member
 * with its comma, so the order of calls in summaryJson is the order of keys in the file. The run's
 * status decides which members are null, and the same counters and lists feed both forms.
 */
#include "output/summary.h"

#include <chrono>
#include <cstdio>

#include "output/json_text.h"
#include "output/output_paths.h"
#include "platform/files.h"

namespace {

// Indexed by the value of RunStatus, so the order must follow the enum: Complete is 0, Running is
// 3. A status added there without a name here would read past the end.
constexpr const char* StatusNames[] = {"complete", "incomplete", "failed", "running"};
// The wording for people, used by lacksLines; ReasonKeys below holds the JSON spelling, so GivenUp
// is "given up" on standard error and "given_up" in the file. Raising MissingReasonCount without
// adding a string leaves a null pointer in the new slot.
constexpr const char* ReasonNames[MissingReasonCount] = {"refused", "unreadable", "given up", "loop"};
constexpr const char* ReasonKeys[MissingReasonCount] = {"refused", "unreadable", "given_up", "loop"};

const char* nameOf(RunStatus status) { return StatusNames[static_cast<std::size_t>(status)]; }
const char* nameOf(MissingReason reason) { return ReasonNames[static_cast<std::size_t>(reason)]; }
const char* keyOf(MissingReason reason) { return ReasonKeys[static_cast<std::size_t>(reason)]; }

void appendCount(std::string& out, const char* key, std::uint64_t value, bool last = false) {
  out += "  \"";
  out += key;
  out += "\": ";
  out += std::to_string(value);
  out += last ? "\n" : ",\n";
}

// An unset value keeps its key and becomes null, so a reader can tell "not counted" from a count
// of 0. The comma is always written, so this cannot be the object's final member.
void appendOptional(std::string& out, const char* key, const std::optional<std::uint64_t>& value) {
  if (value) return appendCount(out, key, *value);
  out += "  \"";
  out += key;
  out += "\": null,\n";
}

// jsonString supplies the quotes around the value as well as the escapes; the key goes out as it
// stands and must need no escaping.
void appendText(std::string& out, const char* key, std::string_view value) {
  out += "  \"";
  out += key;
  out += "\": ";
  out += jsonString(value);
  out += ",\n";
}

}  // namespace

void RunSummary::addMissing(std::string path, MissingReason why, std::string detail) {
  ++missingCounts[static_cast<std::size_t>(why)];
  missing.push_back({std::move(path), why, std::move(detail)});
}

void RunSummary::addLineNotUnderstood(std::string directory, std::string line) {
  ++linesNotUnderstoodCount;
  linesNotUnderstood.push_back({std::move(directory), std::move(line)});
}

// Sums the counters, not the length of `missing`, which can be shorter where paths were not kept.
std::uint64_t RunSummary::missingCount() const {
  std::uint64_t total = 0;
  for (const std::uint64_t count : missingCounts) total += count;
  return total;
}

std::string summaryPath(std::string_view dir, std::string_view host) {
  return outputPath(dir, host, SummarySuffix);
}

std::string isoUtc(std::int64_t secondsSinceEpoch) {
  using namespace std::chrono;
  const sys_seconds time{seconds{secondsSinceEpoch}};
  // floor rounds towards the past, so the time left over is never negative: -1 gives
  // 1969-12-31T23:59:59Z, and 90061 (one day and 3661 seconds) gives 1970-01-02T01:01:01Z.
  const sys_days day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{time - day};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

namespace {

// `"key": [` and one object a line, each made by `object`, then `]`: the
// summary's lists all look alike, the last without a comma after it.
template <typename Item, typename Object>
void appendObjects(std::string& out, std::string_view key, const std::vector<Item>& items, Object object,
                   bool last = false) {
  out += "  \"";
  out += key;
  out += "\": [";
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The separator goes before an item, not after it, so none trails the last one. An empty list
    // stays on one line as [].
    out += i == 0 ? "\n    " : ",\n    ";
    out += object(items[i]);
  }
  out += items.empty() ? "]" : "\n  ]";
  out += last ? "\n" : ",\n";
}

}  // namespace

std::string summaryJson(const RunSummary& s) {
  std::string out = "{\n";
  const bool running = s.status == RunStatus::Running;
  appendText(out, "status", nameOf(s.status));
  std::optional<std::uint64_t> exitStatus;
  // A negative value is written as 0, since the cast alone would turn -1 into
  // 18446744073709551615. While running it stays unset and comes out as null.
  if (!running) exitStatus = static_cast<std::uint64_t>(s.exitStatus < 0 ? 0 : s.exitStatus);
  appendOptional(out, "exit_status", exitStatus);
  // Only while running: what tells a killed run from one under way. A
  // finished run's summary stays the same whoever wrote it.
  if (running) appendCount(out, "pid", static_cast<std::uint64_t>(s.processId < 0 ? 0 : s.processId));
  appendText(out, "reason", s.reason);
  appendText(out, "start", isoUtc(s.startTime));
  if (running) out += "  \"end\": null,\n";
  else appendText(out, "end", isoUtc(s.endTime));
  appendText(out, "server_kind", s.serverKind);
  appendText(out, "path", s.startPath);
  appendOptional(out, "directories_listed", s.directoriesListed);
  appendCount(out, "files", s.files);
  appendCount(out, "directories", s.directories);
  appendCount(out, "links", s.links);
  // ByteTotal makes its own digits, which go in unquoted as a JSON number.
  out += "  \"bytes\": " + s.bytes.decimal() + ",\n";
  appendOptional(out, "retries", s.retries);
  appendCount(out, "excluded", s.excluded);

  out += "  \"missing_counts\": {";
  // Every reason gets its key, also at 0, so the set of keys does not depend on the run.
  for (std::size_t i = 0; i < MissingReasonCount; ++i) {
    out += i == 0 ? "" : ", ";
    out += jsonString(ReasonKeys[i]);
    out += ": ";
    out += std::to_string(s.missingCounts[i]);
  }
  out += "},\n";

  appendObjects(out, "missing", s.missing, [](const MissingDirectory& m) {
    return "{\"path\": " + jsonString(m.path) + ", \"reason\": " + jsonString(keyOf(m.reason)) +
           ", \"detail\": " + jsonString(m.detail) + "}";
  });

  appendCount(out, "lines_not_understood_count", s.linesNotUnderstoodCount);
  appendObjects(out, "lines_not_understood", s.linesNotUnderstood, [](const LineNotUnderstood& l) {
    return "{\"directory\": " + jsonString(l.directory) + ", \"line\": " + jsonString(l.line) + "}";
  });

  const RunSummary::Changes& c = s.changes;
  // Without a changes file the paths and counts are null, which keeps "not compared" apart from
  // "compared, nothing changed". `reason` is written in both cases, just as the caller left it.
  auto textOrNull = [](bool known, std::string_view text) { return known ? jsonString(text) : std::string("null"); };
  auto countOrNull = [](bool known, std::uint64_t n) { return known ? std::to_string(n) : std::string("null"); };
  out += "  \"changes\": {\"written\": " + std::string(c.written ? "true" : "false") +
         ", \"path\": " + textOrNull(c.written, c.path) +
         ", \"compared_with\": " + textOrNull(c.written, c.comparedWith) +
         ", \"added\": " + countOrNull(c.written, c.counts.added) +
         ", \"removed\": " + countOrNull(c.written, c.counts.removed) +
         ", \"changed\": " + countOrNull(c.written, c.counts.changed) + ", \"reason\": " + jsonString(c.reason) +
         "},\n";
  appendObjects(out, "same_directories", s.sameDirectories, [](const SameDirectory& d) {
    return "{\"path\": " + jsonString(d.path) + ", \"same_as\": " + jsonString(d.sameAs) + "}";
  });
  // The object's final member, hence `true` for no comma after it; a list added below must take
  // that argument over.
  appendObjects(
      out, "listings", s.listings,
      [](const ListingFileState& l) {
        return "{\"path\": " + jsonString(l.path) + ", \"whole\": " + (l.whole ? "true" : "false") + "}";
      },
      true);
  out += "}\n";
  return out;
}

std::string lacksLines(const RunSummary& s, std::string_view summaryFile) {
  std::string lines;
  const std::size_t shown = s.missing.size() < MissingShown ? s.missing.size() : MissingShown;
  for (std::size_t i = 0; i < shown; ++i) {
    const MissingDirectory& m = s.missing[i];
    lines += "Missing: ";
    // A NUL would end the line on the way out (and show as nothing): it is
    // shown as \0. An LF would break it in two: it is shown as '?', as the
    // way out shows a CR and every other control byte. The summary holds
    // the exact bytes.
    for (const char c : m.path) {
      if (c == '\0') {
        lines += "\\0";
      } else if (c == '\n') {
        lines += '?';
      } else {
        lines += c;
      }
    }
    lines += " (";
    lines += nameOf(m.reason);
    // With a detail the line reads "Missing: /pub (refused: 550 No access)", without one "Missing:
    // /pub (refused)".
    if (!m.detail.empty()) lines += ": " + m.detail;
    lines += ")\n";
  }
  // With 13 kept paths, ten are named and this line says "3 more directories". Directories that
  // were counted without keeping a path are not part of that number.
  if (s.missing.size() > shown) {
    const std::size_t more = s.missing.size() - shown;
    lines += "Missing: " + std::to_string(more) + (more == 1 ? " more directory" : " more directories") +
             ", listed in " + std::string(summaryFile) + "\n";
  }
  if (s.linesNotUnderstoodCount > 0) {
    lines += "Note: " + std::to_string(s.linesNotUnderstoodCount) +
             (s.linesNotUnderstoodCount == 1 ? " listing line was" : " listing lines were") +
             " not understood, listed in " + std::string(summaryFile) + "\n";
  }
  return lines;
}

// Serves the running and the final summary alike: each call renders the whole object afresh and
// replaces what stood at `path`.
int writeSummary(const std::string& path, const RunSummary& summary) {
  return plat::replaceFileWhole(path, summaryJson(summary),
                                summary.status == RunStatus::Running ? "running-summary" : "final-summary");
}
