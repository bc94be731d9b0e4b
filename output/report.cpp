#include "output/report.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "output/output_paths.h"
#include "output/report_generations.h"
#include "platform/files.h"
#include "platform/message_box.h"
#include "platform/this_process.h"

namespace {

constexpr std::string_view LineEnd = "\r\n";  // the report is a text file of CR LF lines
constexpr std::string_view LockSuffix = ".lock";
// The longest name made beside the report (the summary's temporary file):
// a host that leaves no room for it is refused at start-up.
constexpr std::string_view LongestSuffix = ".summary.json.tmp";
// Every name a run writes, renames or removes beside the report. A link in
// the place of one would have the run write through it or move it.
constexpr std::string_view RunFileSuffixes[] = {
    "",         PreviousSuffix,    ".previous.jsonl", ".previous.csv", ".previous.ncdu.json",
    JsonlSuffix, CsvSuffix,        NcduSuffix,        SummarySuffix,   LongestSuffix,
    ".state",   ".state.tmp",      LockSuffix,
};

std::string withReason(std::string text, int error) {
  text.append(": ");
  text.append(plat::errorText(error));
  return text;
}

void addCounts(ReportCounts& to, const ReportCounts& more) {
  to.files += more.files;
  to.directories += more.directories;
  to.links += more.links;
  to.bytes.add(more.bytes);
}

// `text` right-aligned in `width` columns (whole when it is wider), then
// `after`; returns the end of what was written.
char* putRight(char* at, std::string_view text, std::size_t width, char after) {
  if (text.size() < width) {
    std::memset(at, ' ', width - text.size());
    at += width - text.size();
  }
  std::memcpy(at, text.data(), text.size());
  at += text.size();
  *at = after;
  return at + 1;
}

// One entry's line, "date time size path[ -> target]" and the line end,
// appended to `out` in one piece: measured first, then written in place.
void appendEntryLine(std::string& out, const ListingRecord& record, std::string_view sizeText) {
  const bool showTarget = record.type == RecordType::Link && !record.linkTarget.empty();
  const std::size_t length = std::max(record.dateText.size(), ReportDateWidth) + 1 +
                             std::max(record.timeText.size(), ReportTimeWidth) + 1 +
                             std::max(sizeText.size(), ReportSizeWidth) + 1 + record.path.size() +
                             (showTarget ? ReportLinkArrow.size() + record.linkTarget.size() : 0) + LineEnd.size();
  const std::size_t start = out.size();
  out.resize(start + length);
  char* at = out.data() + start;
  at = putRight(at, record.dateText, ReportDateWidth, ' ');
  at = putRight(at, record.timeText, ReportTimeWidth, ' ');
  at = putRight(at, sizeText, ReportSizeWidth, ' ');
  std::memcpy(at, record.path.data(), record.path.size());
  at += record.path.size();
  // The report shows a link as the listing did, "name -> target".
  if (showTarget) {
    std::memcpy(at, ReportLinkArrow.data(), ReportLinkArrow.size());
    at += ReportLinkArrow.size();
    std::memcpy(at, record.linkTarget.data(), record.linkTarget.size());
    at += record.linkTarget.size();
  }
  std::memcpy(at, LineEnd.data(), LineEnd.size());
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

// Another local user who can make or replace names in `folder` could put a
// link where a file of the run's goes, so the folder must be the run's own
// or root's, and others may write in it only where its sticky bit keeps
// them off names they do not own. Dir may be a link (the INI names it);
// RIVAZ, whose names are the run's, may not.
bool trustedFolder(const std::string& folder, bool mayBeLink, const std::string& name, std::string& error) {
  plat::FolderFacts facts;
  if (const int problem = plat::folderFacts(folder, mayBeLink, facts)) {
    error = withReason("cannot use " + name + folder, problem);
    return false;
  }
  const std::string refused = "cannot use " + name + folder + ": ";
  if (facts.link) {
    error = refused + "it is a symbolic link";
  } else if (facts.owner != plat::effectiveUser() && facts.owner != 0) {
    error = refused + "it belongs to another user (uid " + std::to_string(facts.owner) + ")";
  } else if (facts.writableByOthers && !facts.sticky) {
    error = refused + "other users can write in it and its sticky bit is not set";
  } else {
    return true;
  }
  return false;
}

// None of the run's names may be a link: each is refused by name.
bool noLinks(const std::string& reportPath, std::string& error) {
  for (const std::string_view suffix : RunFileSuffixes) {
    const std::string path = reportPath + std::string(suffix);
    bool link = false;
    if (const int problem = plat::isSymbolicLink(path, link)) {
      error = withReason("cannot use " + path, problem);
      return false;
    }
    if (link) {
      error = "cannot replace " + path + ": it is a symbolic link";
      return false;
    }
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

ReportReadiness Report::prepare(std::string_view dir, std::string_view host, std::string& error) {
  close();
  error.clear();
  const std::string folder = outputFolder(dir);
  std::string path = outputPath(dir, host);
  if (reportPathTooLong(path + std::string(LongestSuffix))) {
    error = "Report path too long: " + path;
    return ReportReadiness::Unusable;
  }
  if (!usableFolder(std::string(dir), false, "Dir ", error) || !trustedFolder(std::string(dir), true, "Dir ", error))
    return ReportReadiness::Unusable;
  if (!usableFolder(folder, true, "the folder ", error) || !trustedFolder(folder, false, "the folder ", error) ||
      !noLinks(path, error))
    return ReportReadiness::Unusable;

  const std::string lockPath = path + std::string(LockSuffix);
  if (const int problem = plat::openLockFile(lockPath, lock_)) {
    error = withReason("cannot create the lock file " + lockPath, problem);
    return ReportReadiness::Unusable;
  }
  if (const int problem = plat::lockWithoutWaiting(lock_)) {
    lock_.close();
    if (problem == EWOULDBLOCK) {
      error = "another run is writing " + path;
      return ReportReadiness::Busy;
    }
    error = withReason("cannot lock " + lockPath, problem);
    return ReportReadiness::Unusable;
  }
  if (!replaceable(path, "cannot create the report ", error) ||
      !replaceable(path + std::string(PreviousSuffix), "cannot keep the previous report as ", error)) {
    lock_.close();
    return ReportReadiness::Unusable;
  }
  path_ = std::move(path);
  return ReportReadiness::Ready;
}

void Report::setFailureHook(std::function<void()> hook) { hook_ = std::move(hook); }

std::string Report::cannotWrite(int error) const { return withReason("cannot write the report " + path_, error); }

void Report::fail(const std::string& text) {
  if (failed_) return;
  // Directories that ended before the failure are in the file, as they
  // would have been had each been written at its end.
  flush();
  if (failed_) return;
  failed_ = true;
  file_.close();
  plat::messageBox(text, "Error");
  if (hook_) hook_();
}

bool Report::writeText(std::string_view text) {
  if (!file_.isOpen()) return false;
  if (const int error = plat::writeWhole(file_, text)) {
    // The part of the text that got in is taken back, so the report ends
    // with a whole line; where even that fails, the message still stands.
    (void)plat::truncateFile(file_, written_);
    fail(cannotWrite(error));
    return false;
  }
  written_ += static_cast<off_t>(text.size());
  return true;
}

void Report::open(const ReportHeader& header) {
  file_.close();
  if (failed_) return;
  const std::string path = outputPath(header.dir, header.host);
  if (!lock_.isOpen() || path_ != path) {
    std::string error;
    if (prepare(header.dir, header.host, error) != ReportReadiness::Ready) {
      path_ = path;
      fail(error);
      return;
    }
  }
  // One generation is kept: the last report that reached its end.
  if (std::string error; !keepLastFinishedReport(path_, error)) {
    fail(error);
    return;
  }
  if (const int error = plat::openForAppend(path_, true, file_)) {
    fail(withReason("cannot create the report " + path_, error));
    return;
  }
  written_ = 0;

  line_ = ReportHeaderStart;
  line_.append(header.hostName);
  line_.append(" (");
  line_.append(header.addressText);
  line_.append(") like user: ");
  line_.append(header.user);
  line_.append(" System: ");
  line_.append(header.systemName);
  // The whole server's header stays as it always was.
  if (!header.path.empty() && header.path != "/") {
    line_.append(ReportPathLabel);
    line_.append(header.path);
  }
  line_.append(LineEnd);
  line_.append(LineEnd);
  writeText(line_);
}

void Report::writeEntry(const ListingRecord& record) {
  const bool directory = record.type == RecordType::Directory;
  char sizeDigits[24];
  std::string_view sizeText = ReportDirectorySize;
  if (!directory) {
    auto [end, ec] = std::to_chars(sizeDigits, sizeDigits + sizeof sizeDigits, record.size);
    (void)ec;
    sizeText = std::string_view(sizeDigits, static_cast<std::size_t>(end - sizeDigits));
  }
  // Within a batch the line goes straight behind the directory's others.
  std::string& out = batchOpen_ ? batchText_ : line_;
  if (!batchOpen_) line_.clear();
  appendEntryLine(out, record, sizeText);
  ReportCounts line;
  if (directory) {
    line.directories = 1;
  } else if (record.type == RecordType::Link) {
    line.links = 1;
  } else {
    line.files = 1;
    line.bytes.add(record.size);
  }
  if (batchOpen_) {
    addCounts(batchCounts_, line);
    return;
  }
  flush();  // held lines come first
  if (!writeText(line_)) return;
  addCounts(counts_, line);
}

ReportCounts Report::counts() const {
  ReportCounts all = counts_;
  addCounts(all, heldCounts_);
  return all;
}

void Report::beginBatch() {
  batchOpen_ = true;
  batchText_.clear();
  batchCounts_ = ReportCounts{};
}

void Report::endBatch() {
  batchOpen_ = false;
  if (batchText_.empty() || !file_.isOpen()) return;
  if (held_.empty()) flushTimer_.start(FlushDelayMs, [this] { flush(); });
  held_.append(batchText_);
  batchText_.clear();
  addCounts(heldCounts_, batchCounts_);
  if (held_.size() >= BlockSize) flush();
}

void Report::flush() {
  flushTimer_.stop();
  if (held_.empty()) return;
  // Taken out first: a failed write fails the report, which flushes too.
  std::string text;
  text.swap(held_);
  const ReportCounts more = heldCounts_;
  heldCounts_ = ReportCounts{};
  if (writeText(text)) addCounts(counts_, more);
  text.clear();
  if (held_.capacity() < text.capacity()) held_.swap(text);  // keeps the block's room
}

void Report::writeEnd() {
  flush();
  if (!file_.isOpen()) return;
  // The marker says every line is there: they must be on the disk, in the
  // file that the path still names.
  if (const int error = plat::syncFile(file_)) return fail(cannotWrite(error));
  bool same = false;
  if (const int error = plat::sameFile(file_, path_, same)) {
    if (error == ENOENT) return fail("the report " + path_ + " was removed during the run");
    return fail(cannotWrite(error));
  }
  if (!same) return fail("the report " + path_ + " was replaced during the run");
  plat::killPoint("end-marker");
  line_.assign(ReportEndLine);
  if (!writeText(line_)) return;
  if (const int error = plat::syncFile(file_)) {
    // A marker that may not have reached the disk is taken back.
    (void)plat::truncateFile(file_, written_ - static_cast<off_t>(line_.size()));
    fail(cannotWrite(error));
  }
}

void Report::close() {
  flush();
  file_.close();
  lock_.close();
  path_.clear();
  written_ = 0;
  failed_ = false;
  counts_ = {};
}
