// The run's summary: what the inventory holds and what it lacks, written at
// every end as <Dir>/RIVAZ/<Host>.summary.json (replaced whole) and told on
// standard error, so that a script need not read the report to trust it.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "output/changes_writer.h"
#include "output/byte_total.h"

#include "output/listing_files.h"

enum class RunStatus {
  Complete,    // every directory listed, the end marker written
  Incomplete,  // the end marker written, but directories are missing or lines were not understood
  Failed,      // the run stopped before its end
  // The run holds the lock and has not ended: what the summary says from the
  // lock on, so a run killed before its end never leaves the last run's word.
  Running,
};

// Why a directory's entries are not in the report. Fixed numbers: they
// index RunSummary::missingCounts.
enum class MissingReason : std::size_t {
  Refused = 0,     // the server refused it (550 to LIST or CWD)
  Unreadable = 1,  // listed as empty or as itself: the server could not read it
  GivenUp = 2,     // no data connection after every attempt, or a path too long to send
  Loop = 3,        // a link loop: its entries are reported, its subdirectories not listed
};
constexpr std::size_t MissingReasonCount = 4;

struct MissingDirectory {
  std::string path;  // bytes as the server sent them
  MissingReason reason = MissingReason::Refused;
  std::string detail;  // the server's reply or the client's words; may be empty
};

struct LineNotUnderstood {
  std::string directory;
  std::string line;
};

// Two paths the server gave the same `unique` value, neither inside the
// other: one is a link to the other, and nothing said which, so both were
// listed and the report holds the directory's entries under each.
struct SameDirectory {
  std::string path;     // the path found second
  std::string sameAs;   // the path that showed the value first
};

struct RunSummary {
  RunStatus status = RunStatus::Failed;
  int exitStatus = 1;
  int processId = 0;            // the process of the run; written only while running
  std::string reason;           // the line that said why the run ended; empty for a complete run
  std::int64_t startTime = 0;   // seconds since 1970-01-01 UTC
  std::int64_t endTime = 0;     // not written while running
  std::string serverKind;       // empty before detection
  std::string startPath = "/";  // Path: the directory whose subtree the inventory holds
  std::optional<std::uint64_t> directoriesListed;  // unset: not counted by this run
  std::uint64_t files = 0;        // neither directories nor links
  std::uint64_t directories = 0;
  std::uint64_t links = 0;
  ByteTotal bytes;                // the files' sizes
  std::optional<std::uint64_t> retries;
  // Directories reported and not listed, as Exclude and MaxDepth asked:
  // left out on purpose, so never missing.
  std::uint64_t excluded = 0;
  // Counted per reason, also where the paths were not kept; at least the
  // number of `missing` entries of that reason.
  std::array<std::uint64_t, MissingReasonCount> missingCounts{};
  std::vector<MissingDirectory> missing;
  std::uint64_t linesNotUnderstoodCount = 0;
  std::vector<LineNotUnderstood> linesNotUnderstood;
  std::vector<SameDirectory> sameDirectories;
  // The JSON Lines, CSV and ncdu files chosen by Output; whole only when
  // every entry of a run that reached its end is in them, on the disk.
  std::vector<ListingFileState> listings;
  // <Name>.changes.jsonl: what changed since the last complete inventory,
  // or why there is none.
  struct Changes {
    bool written = false;
    std::string path;          // when written
    std::string comparedWith;  // the earlier report, when written
    std::string reason = "the run is not complete";
    ChangeCounts counts;
  } changes;

  void addMissing(std::string path, MissingReason why, std::string detail = {});
  void addLineNotUnderstood(std::string directory, std::string line);
  std::uint64_t missingCount() const;
};

// <dir>/RIVAZ/<host>.summary.json
std::string summaryPath(std::string_view dir, std::string_view host);

// The summary as one JSON object, keys in a fixed order, one per line.
std::string summaryJson(const RunSummary& summary);


// 2026-12-24T06:24:14Z
std::string isoUtc(std::int64_t secondsSinceEpoch);

// The lines for standard error that name what the inventory lacks: each
// missing directory whose path is known with its reason, the first
// `MissingShown`, then how many more; and the count of lines not understood.
// Empty when nothing is known to be missing.
constexpr std::size_t MissingShown = 10;
std::string lacksLines(const RunSummary& summary, std::string_view summaryFile);

// Writes the summary file whole; 0 or the system's error number. The
// test's kill points (platform/this_process.h) before its rename are
// "running-summary" and "final-summary".
int writeSummary(const std::string& path, const RunSummary& summary);
