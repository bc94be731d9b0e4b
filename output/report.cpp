#include "output/report.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "output/output_paths.h"
#include "output/report_generations.h"
#include "platform/files.h"
#include "platform/message_box.h"
#include "platform/this_process.h"

int reportHandle = -1;

namespace {

constexpr std::string_view LineEnd = "\r\n";  // the report is a text file of CR LF lines
constexpr std::string_view LockSuffix = ".lock";
// The longest name made beside the report (the summary's temporary file):
// a host that leaves no room for it is refused at start-up.
constexpr std::string_view LongestSuffix = ".summary.json.tmp";

// The report's files and what became of its writes; reportHandle mirrors
// the descriptor for the callers that only test whether it is open.
struct ReportState {
  std::string path;  // set by prepareReport
  plat::File lock;   // held from prepareReport until closeReport
  plat::File file;
  off_t written = 0;  // bytes of whole texts in the file: its size, as only we append
  bool failed = false;
  ReportFailureHook hook = nullptr;
  ReportCounts counts;
};

ReportState& report() {
  static ReportState state;
  return state;
}

void closeFile(ReportState& r) {
  r.file.close();
  reportHandle = -1;
}

std::string withReason(std::string text, int error) {
  text.append(": ");
  text.append(plat::errorText(error));
  return text;
}

std::string cannotWrite(int error) { return withReason("cannot write the report " + report().path, error); }

// From the first failure on nothing is written: a torn report must never
// get its end marker.
void failReport(const std::string& text) {
  ReportState& r = report();
  if (r.failed) return;
  r.failed = true;
  closeFile(r);
  plat::messageBox(text, "Error");
  if (r.hook != nullptr) r.hook();
}

// Reused for every line; it grows to the longest line and is never cut.
std::string reportLine;

// A directory's lines gathered between beginReportBatch and endReportBatch,
// and what they add to the counts once they are in the file.
struct ReportBatch {
  bool open = false;
  std::string text;
  ReportCounts counts;
};

ReportBatch& batch() {
  static ReportBatch b;
  return b;
}

void addCounts(ReportCounts& to, const ReportCounts& more) {
  to.files += more.files;
  to.directories += more.directories;
  to.links += more.links;
  to.bytes.add(more.bytes);
}

bool writeText(std::string_view text) {
  if (reportHandle < 0) return false;
  ReportState& r = report();
  if (const int error = plat::writeWhole(r.file, text)) {
    // The part of the text that got in is taken back, so the report ends
    // with a whole line; where even that fails, the message still stands.
    (void)plat::truncateFile(r.file, r.written);
    failReport(cannotWrite(error));
    return false;
  }
  r.written += static_cast<off_t>(text.size());
  return true;
}

void appendRight(std::string& out, std::string_view text, std::size_t width) {
  if (text.size() < width) out.append(width - text.size(), ' ');
  out.append(text);
}

// An existing `path` must be a file this run can write and rename: a
// folder, a device or an immutable file in its place would only fail later.
bool replaceable(const std::string& path, const std::string& what, std::string& error) {
  plat::PathKind kind = plat::PathKind::Missing;
  int problem = plat::pathKind(path, kind);
  if (problem == 0 && kind == plat::PathKind::Missing) return true;
  if (problem == 0 && kind == plat::PathKind::Directory) problem = EISDIR;
  if (problem == 0 && kind == plat::PathKind::Other) {
    error = what + path + ": not a regular file";
    return false;
  }
  if (problem == 0) {
    plat::File probe;
    problem = plat::openForAppend(path, false, probe);
  }
  if (problem == 0) return true;
  error = withReason(what + path, problem);
  return false;
}

// `folder` exists as a folder in which files can be made; made when missing.
bool usableFolder(const std::string& folder, bool make, const std::string& name, std::string& error) {
  plat::PathKind kind = plat::PathKind::Missing;
  int problem = plat::pathKind(folder, kind);
  if (problem == 0 && kind == plat::PathKind::Missing && make) {
    problem = plat::makeFolder(folder);
    // Made by someone else meanwhile: what it is now decides.
    if (problem == EEXIST) problem = plat::pathKind(folder, kind);
    else if (problem == 0) kind = plat::PathKind::Directory;
    if (problem != 0) {
      error = withReason("cannot make the folder " + folder, problem);
      return false;
    }
  }
  if (problem == 0 && kind == plat::PathKind::Missing) problem = ENOENT;
  if (problem == 0 && kind != plat::PathKind::Directory) problem = ENOTDIR;
  if (problem != 0) {
    error = withReason("cannot use " + name + folder, problem);
    return false;
  }
  if ((problem = plat::checkWritableFolder(folder)) != 0) {
    error = withReason("cannot write in " + name + folder, problem);
    return false;
  }
  return true;
}

}  // namespace

bool reportPathTooLong(std::string_view path) {
  if (path.size() >= PATH_MAX) return true;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end - start > NAME_MAX) return true;
    start = end + 1;
  }
  return false;
}

ReportReadiness prepareReport(std::string_view dir, std::string_view host, std::string& error) {
  closeReport();
  error.clear();
  const std::string folder = outputFolder(dir);
  std::string path = outputPath(dir, host);
  if (reportPathTooLong(path + std::string(LongestSuffix))) {
    error = "Report path too long: " + path;
    return ReportReadiness::Unusable;
  }
  if (!usableFolder(std::string(dir), false, "Dir ", error)) return ReportReadiness::Unusable;
  if (!usableFolder(folder, true, "the folder ", error)) return ReportReadiness::Unusable;

  ReportState& r = report();
  const std::string lockPath = path + std::string(LockSuffix);
  if (const int problem = plat::openLockFile(lockPath, r.lock)) {
    error = withReason("cannot create the lock file " + lockPath, problem);
    return ReportReadiness::Unusable;
  }
  if (const int problem = plat::lockWithoutWaiting(r.lock)) {
    r.lock.close();
    if (problem == EWOULDBLOCK) {
      error = "another run is writing " + path;
      return ReportReadiness::Busy;
    }
    error = withReason("cannot lock " + lockPath, problem);
    return ReportReadiness::Unusable;
  }
  if (!replaceable(path, "cannot create the report ", error) ||
      !replaceable(path + std::string(PreviousSuffix), "cannot keep the previous report as ", error)) {
    r.lock.close();
    return ReportReadiness::Unusable;
  }
  r.path = std::move(path);
  return ReportReadiness::Ready;
}

void setReportFailureHook(ReportFailureHook hook) { report().hook = hook; }
bool reportFailed() { return report().failed; }
void failOutput(const std::string& text) { failReport(text); }
ReportCounts reportCounts() { return report().counts; }

void openReport(const ReportHeader& header) {
  ReportState& r = report();
  closeFile(r);
  if (r.failed) return;
  const std::string path = outputPath(header.dir, header.host);
  if (!r.lock.isOpen() || r.path != path) {
    std::string error;
    if (prepareReport(header.dir, header.host, error) != ReportReadiness::Ready) {
      r.path = path;
      failReport(error);
      return;
    }
  }
  // One generation is kept: the last report that reached its end.
  if (std::string error; !keepLastFinishedReport(r.path, error)) {
    failReport(error);
    return;
  }
  if (const int error = plat::openForAppend(r.path, true, r.file)) {
    failReport(withReason("cannot create the report " + r.path, error));
    return;
  }
  r.written = 0;
  reportHandle = r.file.get();

  reportLine = "Directory at: ";
  reportLine.append(header.hostName);
  reportLine.append(" (");
  reportLine.append(header.addressText);
  reportLine.append(") like user: ");
  reportLine.append(header.user);
  reportLine.append(" System: ");
  reportLine.append(header.systemName);
  reportLine.append(LineEnd);
  reportLine.append(LineEnd);
  writeText(reportLine);
}

void writeReportEntry(const ListingRecord& record) {
  const bool directory = record.type == RecordType::Directory;
  char sizeDigits[24];
  std::string_view sizeText = "<DIR>";
  if (!directory) {
    auto [end, ec] = std::to_chars(sizeDigits, sizeDigits + sizeof sizeDigits, record.size);
    (void)ec;
    sizeText = std::string_view(sizeDigits, static_cast<std::size_t>(end - sizeDigits));
  }
  reportLine.clear();
  appendRight(reportLine, record.dateText, 10);
  reportLine.push_back(' ');
  appendRight(reportLine, record.timeText, 5);
  reportLine.push_back(' ');
  appendRight(reportLine, sizeText, 12);
  reportLine.push_back(' ');
  reportLine.append(record.path);
  // The report shows a link as the listing did, "name -> target".
  if (record.type == RecordType::Link && !record.linkTarget.empty()) {
    reportLine.append(" -> ");
    reportLine.append(record.linkTarget);
  }
  reportLine.append(LineEnd);
  ReportCounts line;
  if (directory) {
    line.directories = 1;
  } else if (record.type == RecordType::Link) {
    line.links = 1;
  } else {
    line.files = 1;
    line.bytes.add(record.size);
  }
  ReportBatch& b = batch();
  if (b.open) {
    b.text.append(reportLine);
    addCounts(b.counts, line);
    return;
  }
  if (!writeText(reportLine)) return;
  addCounts(report().counts, line);
}

void beginReportBatch() {
  ReportBatch& b = batch();
  b.open = true;
  b.text.clear();
  b.counts = ReportCounts{};
}

void endReportBatch() {
  ReportBatch& b = batch();
  b.open = false;
  if (b.text.empty()) return;
  const bool written = writeText(b.text);
  b.text.clear();
  if (written) addCounts(report().counts, b.counts);
}

void writeReportEnd() {
  if (reportHandle < 0) return;
  ReportState& r = report();
  // The marker says every line is there: they must be on the disk, in the
  // file that the path still names.
  if (const int error = plat::syncFile(r.file)) return failReport(cannotWrite(error));
  bool same = false;
  if (const int error = plat::sameFile(r.file, r.path, same)) {
    if (error == ENOENT) return failReport("the report " + r.path + " was removed during the run");
    return failReport(cannotWrite(error));
  }
  if (!same) return failReport("the report " + r.path + " was replaced during the run");
  plat::killPoint("end-marker");
  reportLine.assign(ReportEndLine);
  if (!writeText(reportLine)) return;
  if (const int error = plat::syncFile(r.file)) {
    // A marker that may not have reached the disk is taken back.
    (void)plat::truncateFile(r.file, r.written - static_cast<off_t>(reportLine.size()));
    failReport(cannotWrite(error));
  }
}

void closeReport() {
  ReportState& r = report();
  closeFile(r);
  r.lock.close();
  r.path.clear();
  r.written = 0;
  r.failed = false;
  r.counts = {};
}
