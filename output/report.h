// The listing report <Dir>/RIVAZ/<Host>: a header, one fixed-column line per
// entry written the moment it is found, and an end marker for a complete run.
// It also owns what keeps the file trustworthy: the lock against a second run,
// the previous generation, and a failure that stops every later write.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "output/byte_total.h"
#include "output/listing_record.h"

// -1 when the report is not open.
extern int reportHandle;

enum class ReportReadiness {
  Ready,
  Unusable,  // Dir, RIVAZ or the report cannot be used: a configuration error
  Busy,      // another run holds the lock: "another run is writing <path>"
};

// Run at start-up, before anything is sent: checks that Dir is a folder that
// can be written, makes <Dir>/RIVAZ, takes the lock <Host>.lock beside the
// report for the rest of the process, and checks that <Host> and
// <Host>.previous can be replaced. Nothing is renamed yet: a run that never
// logs in leaves the last report as it is. `error` says why, with the path
// and the system's reason.
ReportReadiness prepareReport(std::string_view dir, std::string_view host, std::string& error);

// Called once when a write of the report has failed (after "Error: cannot
// write the report <path>: <reason>" was shown): the run must end at once.
using ReportFailureHook = void (*)();
void setReportFailureHook(ReportFailureHook hook);
// A write failed or the file was removed or replaced: nothing more is
// written, in particular no end marker, and the run is not complete.
bool reportFailed();
// Another output of the run could not be written: the same as a failed
// report write (`text` shown under "Error", the hook called, no end marker).
void failOutput(const std::string& text);

// What the lines written so far hold, for the run's summary.
struct ReportCounts {
  std::uint64_t files = 0;        // entries that are neither directories nor links
  std::uint64_t directories = 0;
  std::uint64_t links = 0;
  ByteTotal bytes;                // the files' sizes; a link's own size is not a file's
};
ReportCounts reportCounts();

// Where the report goes and what its header says.
struct ReportHeader {
  std::string_view dir;          // the report folder's parent (Dir)
  std::string_view host;         // the file's name (Host as configured)
  std::string_view hostName;     // the server's name as looked up
  std::string_view addressText;  // its address as text
  std::string_view user;
  std::string_view systemName;   // the server kind's name
};

// Keeps the old <Host> as <Host>.previous when it has its end marker (see
// report_generations.h), creates <dir>/RIVAZ/<host> afresh and writes the
// header. Prepares first when start-up has not. Any failure is
// a report failure: told, the hook called, nothing written.
void openReport(const ReportHeader& header);
// The whole path beyond PATH_MAX, or one of its names beyond NAME_MAX.
bool reportPathTooLong(std::string_view path);
// One entry's line: date, time, size (or <DIR>) and full path.
void writeReportEntry(const ListingRecord& record);
// Between these two, entry lines are gathered and then written with one
// write: a directory's lines reach the file together or not at all.
void beginReportBatch();
void endReportBatch();
// Writes the end marker, only when every line reached the disk and the
// path still names the file written; otherwise a report failure.
void writeReportEnd();
// Used by the exit path; the report and its lock are released from then on.
void closeReport();
