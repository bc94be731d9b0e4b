// The listing report <Dir>/RIVAZ/<Host>: a header, one fixed-column line per
// entry, a directory's lines in one write, and an end marker for a complete
// run. It also owns what keeps the file trustworthy: the lock against a
// second run, the previous generation, and a failure that stops every later
// write. One Report per run, owned by the crawl.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <functional>

#include "platform/files.h"
#include "platform/timer.h"

#include "output/byte_total.h"
#include "output/listing_record.h"

// How the header line starts, and what it ends with when the inventory
// starts below the root.
constexpr std::string_view ReportHeaderStart = "Directory at: ";
constexpr std::string_view ReportPathLabel = " Path: ";
// An entry's line: the date, the time and the size right-aligned in at
// least these columns, a blank after each, then the path; a link's target
// behind the arrow; a directory's size column says <DIR>.
constexpr std::size_t ReportDateWidth = 10;
constexpr std::size_t ReportTimeWidth = 5;
constexpr std::size_t ReportSizeWidth = 12;
constexpr std::string_view ReportLinkArrow = " -> ";
constexpr std::string_view ReportDirectorySize = "<DIR>";

enum class ReportReadiness {
  Ready,
  Unusable,  // Dir, RIVAZ or the report cannot be used: a configuration error
  Busy,      // another run holds the lock: "another run is writing <path>"
};

// What the lines written so far hold, for the run's summary.
struct ReportCounts {
  std::uint64_t files = 0;        // entries that are neither directories nor links
  std::uint64_t directories = 0;
  std::uint64_t links = 0;
  ByteTotal bytes;                // the files' sizes; a link's own size is not a file's
};

// Where the report goes and what its header says.
struct ReportHeader {
  std::string_view dir;          // the report folder's parent (Dir)
  std::string_view host;         // the file's name (Host as configured)
  std::string_view hostName;     // the server's name as looked up
  std::string_view addressText;  // its address as text
  std::string_view user;
  std::string_view systemName;   // the server kind's name
  std::string_view path = "/";   // the directory whose subtree is listed
};

// The whole path beyond PATH_MAX, or one of its names beyond NAME_MAX.
bool reportPathTooLong(std::string_view path);

class Report {
 public:
  Report() = default;
  Report(const Report&) = delete;
  Report& operator=(const Report&) = delete;
  // The file and its lock are released.
  ~Report() { close(); }

  // Run at start-up, before anything is sent: checks that Dir is a folder
  // that can be written, makes <Dir>/RIVAZ, takes the lock <Host>.lock beside
  // the report until close, and checks that <Host> and <Host>.previous can be
  // replaced. Nothing is renamed yet: a run that never logs in leaves the
  // last report as it is. `error` says why, with the path and the system's
  // reason.
  ReportReadiness prepare(std::string_view dir, std::string_view host, std::string& error);

  // Called once when a write of the report has failed (after "Error: cannot
  // write the report <path>: <reason>" was shown): the run must end at once.
  void setFailureHook(std::function<void()> hook);
  // A write failed or the file was removed or replaced: nothing more is
  // written, in particular no end marker, and the run is not complete.
  bool failed() const { return failed_; }
  // Another output of the run could not be written: the same as a failed
  // report write (`text` shown under "Error", the hook called, no end marker).
  void fail(const std::string& text);
  // The lines written and those held back for the next write.
  ReportCounts counts() const;
  bool isOpen() const { return file_.isOpen(); }

  // Keeps the old <Host> as <Host>.previous when it has its end marker (see
  // report_generations.h), creates <dir>/RIVAZ/<host> afresh and writes the
  // header. Prepares first when start-up has not. Any failure is
  // a report failure: told, the hook called, nothing written.
  void open(const ReportHeader& header);
  // One entry's line: date, time, size (or <DIR>) and full path.
  void writeEntry(const ListingRecord& record);
  // Between these two, entry lines are gathered; a directory's lines reach
  // the file together or not at all. Whole directories are held back until
  // they fill a block of BlockSize bytes, the run is about to make a state
  // record, or the program has been quiet for FlushDelayMs: one write for
  // many directories, and a stalled run still shows what it listed.
  void beginBatch();
  void endBatch();
  // Writes the directories held back, now.
  void flush();
  // Writes the end marker, only when every line reached the disk and the
  // path still names the file written; otherwise a report failure.
  void writeEnd();
  // The report and its lock are released, and what became of it forgotten.
  void close();

  static constexpr std::size_t BlockSize = 64 * 1024;
  static constexpr unsigned FlushDelayMs = 20;

 private:
  bool writeText(std::string_view text);
  std::string cannotWrite(int error) const;

  std::string path_;  // set by prepare
  plat::File lock_;   // held from prepare until close
  plat::File file_;
  off_t written_ = 0;  // bytes of whole texts in the file: its size, as only we append
  bool failed_ = false;
  std::function<void()> hook_;
  ReportCounts counts_;
  // Reused for every line; it grows to the longest line and is never cut.
  std::string line_;
  // A directory's lines gathered between beginBatch and endBatch, and what
  // they add to the counts once they are in the file.
  bool batchOpen_ = false;
  std::string batchText_;
  ReportCounts batchCounts_;
  // Whole directories' lines not yet written, and what they add to the counts.
  std::string held_;
  ReportCounts heldCounts_;
  plat::Timer flushTimer_;
};
