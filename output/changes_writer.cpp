/*
 * Compares two reports and writes one JSON record for each entry that was added, removed or
 * changed. A full run reads each report twice: directoriesOf first checks it and gathers a hash of
 * every directory it holds, then merge reads both together, a directory's lines at a time, and
 * uses those hashes to tell a directory that is gone from one that comes later. ChangeWriter pairs
 * the entries of two matching directories by path and buffers the records. writeChanges runs the
 * steps in that order and gives the result its final name only when all of them succeeded.
 */
#include "output/changes_writer.h"

#include <algorithm>
#include <cerrno>
#include <numeric>
#include <unordered_map>
#include <vector>

#include "output/json_text.h"
#include "output/report.h"
#include "output/report_generations.h"
#include "output/text_hash.h"
#include "platform/files.h"
#include "platform/line_reader.h"

namespace {

// The end marker as the line reader gives it, without its CR LF.
constexpr std::string_view EndMarker = ReportEndLine.substr(0, ReportEndLine.size() - 2);
constexpr std::string_view TemporarySuffix = ".tmp";
// The changes are written in pieces of about this size.
constexpr std::size_t WriteChunk = 64 * 1024;
// Where the report's columns start (a size longer than its column pushes the
// path along).
constexpr std::size_t DateWidth = ReportDateWidth;
// With a date like "mm/dd/yyyy" and a time like "hh:mm", the time starts at 11 and the size column
// at 17, one space after each column.
constexpr std::size_t TimeAt = DateWidth + 1;
constexpr std::size_t TimeWidth = ReportTimeWidth;
constexpr std::size_t SizeAt = TimeAt + TimeWidth + 1;

// The directory whose listing gave the entry: its lines stand together.
std::string_view parentOf(std::string_view path) {
  // "/a/b" gives "/a"; "/b" gives an empty parent, the same as a path without a slash.
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// One entry line, kept whole: most lines are the same in both reports, and
// equal bytes need no reading of their columns.
struct Entry {
  std::string line;
  // Offsets, not a view: entries are swapped, sorted and moved, and a short string's bytes move
  // with the string object, which would leave a view pointing at the wrong place.
  std::size_t pathAt = 0;
  std::size_t pathLength = 0;
  std::string_view path() const { return std::string_view(line).substr(pathAt, pathLength); }
  ReportEntry columns() const {
    ReportEntry e;
    readReportEntry(line, e);
    return e;
  }
};

// The reports are matched by parent, a hash of the directory's path; parentPath only tells where
// the block ends while it is read.
struct Block {
  std::uint64_t parent = 0;
  std::string parentPath;
  std::vector<Entry> entries;
};

// One report, read a directory's lines at a time.
class BlockReader {
 public:
  int open(const std::string& path) { return reader_.open(path); }
  int error() const { return reader_.error(); }

  // The next directory's lines; false at the end.
  bool next(Block& block) {
    block.entries.clear();
    std::size_t used = 0;
    for (;;) {
      if (!pending_) {
        std::string_view line;
        if (!reader_.next(line)) break;
        if (!take(line)) continue;
        pending_ = true;
      }
      const std::string_view parent = parentOf(entry_.path());
      if (used == 0) {
        block.parentPath = parent;
        block.parent = textHash(parent);
      } else if (parent != block.parentPath) {
        // The line of another directory ends this block; it stays pending in entry_ and becomes
        // the first line of the next one.
        break;
      }
      // The block's storage is kept from one directory to the next.
      if (used == block.entries.size()) block.entries.emplace_back();
      std::swap(block.entries[used++], entry_);
      pending_ = false;
    }
    block.entries.resize(used);
    return used > 0;
  }

 private:
  // An entry into entry_; the header, its empty line and the end marker
  // are no entries (directoriesOf has read them).
  bool take(std::string_view line) {
    ReportEntry e;
    if (!readReportEntry(line, e)) return false;
    entry_.line.assign(line);
    // e.path points into the reader's line, so its offset is what carries over to the copy.
    entry_.pathAt = static_cast<std::size_t>(e.path.data() - line.data());
    entry_.pathLength = e.path.size();
    return true;
  }

  plat::LineReader reader_;
  Entry entry_;
  bool pending_ = false;
};

// Every directory whose lines a report holds, as sorted numbers; whether it
// ends with its marker, and the Path its header names. Only the columns are
// looked at: nothing is copied.
int directoriesOf(const std::string& path, std::vector<std::uint64_t>& out, bool& complete, std::string& startPath) {
  plat::LineReader reader;
  if (const int error = reader.open(path)) return error;
  out.clear();
  complete = false;
  startPath = "/";
  std::string last;
  bool any = false;
  std::string_view line;
  while (reader.next(line)) {
    // Set anew on each line, so only a marker on the very last line counts: a report with anything
    // after it is not complete.
    complete = line == EndMarker;
    if (line.starts_with(ReportHeaderStart)) {
      const std::size_t at = line.rfind(ReportPathLabel);
      if (at != std::string_view::npos) startPath = line.substr(at + ReportPathLabel.size());
      continue;
    }
    ReportEntry e;
    if (!readReportEntry(line, e)) continue;
    const std::string_view parent = parentOf(e.path);
    // Without any, a first entry at the root would be skipped: its parent is empty, and so is last
    // at the start. merge would then take the root for a directory this report lacks.
    if (any && parent == last) continue;
    any = true;
    last.assign(parent);
    out.push_back(textHash(parent));
  }
  if (reader.error() != 0) return reader.error();
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return 0;
}

bool holds(const std::vector<std::uint64_t>& sorted, std::uint64_t value) {
  return std::binary_search(sorted.begin(), sorted.end(), value);
}

// The report has no type column: a directory is known by its size marker, a link by having a
// target.
std::string_view typeOf(const ReportEntry& e) {
  if (e.size == ReportDirectorySize) return "dir";
  return e.target.empty() ? "file" : "link";
}

// "mm/dd/yyyy" and "hh:mm" as the records write a moment; false when the
// report gives no day.
bool appendModified(std::string& out, const ReportEntry& e) {
  const std::string_view d = e.date;
  if (d.size() != DateWidth || d[2] != '/' || d[5] != '/') return false;
  out += '"';
  // "03/09/2024" with "14:05" becomes "2024-03-09T14:05"; with a blank time only the day is
  // written.
  out.append(d.substr(6, 4)).append("-").append(d.substr(0, 2)).append("-").append(d.substr(3, 2));
  if (e.time.size() == TimeWidth && e.time[2] == ':' && e.time[0] != ' ') out.append("T").append(e.time);
  out += '"';
  return true;
}

void appendValues(std::string& out, const ReportEntry* e) {
  if (e == nullptr) {
    out += "null";
    return;
  }
  out += "{\"type\":";
  appendJsonString(out, typeOf(*e));
  out += ",\"size\":";
  // The digits go in unquoted as a JSON number; a directory's marker would be none, so it becomes
  // 0.
  out += e->size == ReportDirectorySize ? std::string_view("0") : std::string_view(e->size);
  out += ",\"modified\":";
  if (!appendModified(out, *e)) out += "null";
  if (!e->target.empty()) {
    out += ",\"target\":";
    appendJsonString(out, e->target);
  }
  out += '}';
}

// Turns differences into records, counts them, and sends them to the file in chunks. The file must
// outlive it, and flush has to be called at the end, or the records still in out_ are lost.
class ChangeWriter {
 public:
  explicit ChangeWriter(plat::File& file) : file_(file) {}

  void added(const Entry& entry) {
    const ReportEntry e = entry.columns();
    record("added", e.path, {}, nullptr, &e);
    ++counts.added;
  }
  void removed(const Entry& entry) {
    const ReportEntry e = entry.columns();
    record("removed", e.path, {}, &e, nullptr);
    ++counts.removed;
  }
  void compare(const Entry& wasEntry, const Entry& nowEntry) {
    if (wasEntry.line == nowEntry.line) return;
    const ReportEntry was = wasEntry.columns();
    const ReportEntry now = nowEntry.columns();
    std::vector<std::string_view> fields;
    if (typeOf(was) != typeOf(now)) fields.push_back("type");
    // Where only one side is a directory, "type" already tells the change, and a directory has no
    // size to compare.
    if (was.size != now.size && was.size != ReportDirectorySize && now.size != ReportDirectorySize) {
      fields.push_back("size");
    }
    if (was.date != now.date || was.time != now.time) fields.push_back("modified");
    if (was.target != now.target) fields.push_back("target");
    // Lines can differ in bytes alone, for instance in the spaces before the size; that is no
    // change to tell.
    if (fields.empty()) return;
    record("changed", now.path, fields, &was, &now);
    ++counts.changed;
  }

  // Both directories' lines by path: what each holds alone, and what differs.
  void diff(Block& was, Block& now) {
    // Most directories are the same, line for line.
    if (std::equal(was.entries.begin(), was.entries.end(), now.entries.begin(), now.entries.end(),
                   [](const Entry& a, const Entry& b) { return a.line == b.line; })) {
      return;
    }
    // Servers list by name mostly: sorted already, or nearly.
    auto byPath = [](const Entry& a, const Entry& b) { return a.path() < b.path(); };
    if (!std::is_sorted(was.entries.begin(), was.entries.end(), byPath)) {
      std::sort(was.entries.begin(), was.entries.end(), byPath);
    }
    if (!std::is_sorted(now.entries.begin(), now.entries.end(), byPath)) {
      std::sort(now.entries.begin(), now.entries.end(), byPath);
    }
    // Merges the two sorted lists: the smaller path exists on its side alone, equal paths are
    // compared and both consumed. A path listed twice before and once now gives one compare and
    // one removed. Unsorted input would break the pairing, hence the sorts above.
    std::size_t i = 0, j = 0;
    while (i < was.entries.size() || j < now.entries.size()) {
      if (j == now.entries.size() || (i < was.entries.size() && was.entries[i].path() < now.entries[j].path())) {
        removed(was.entries[i++]);
      } else if (i == was.entries.size() || now.entries[j].path() < was.entries[i].path()) {
        added(now.entries[j++]);
      } else {
        compare(was.entries[i++], now.entries[j++]);
      }
    }
  }

  int flush() {
    // The first write error is kept and nothing is written after it; the buffer is still emptied
    // so that it does not grow for the rest of the run.
    if (error_ == 0 && !out_.empty()) error_ = plat::writeWhole(file_, out_);
    out_.clear();
    return error_;
  }

  ChangeCounts counts;

 private:
  void record(std::string_view change, std::string_view path, const std::vector<std::string_view>& fields,
              const ReportEntry* was, const ReportEntry* now) {
    out_ += "{\"change\":";
    appendJsonString(out_, change);
    out_ += ",\"path\":";
    appendJsonString(out_, path);
    if (!fields.empty()) {
      out_ += ",\"fields\":[";
      for (std::size_t k = 0; k < fields.size(); ++k) {
        if (k > 0) out_ += ',';
        appendJsonString(out_, fields[k]);
      }
      out_ += ']';
    }
    out_ += ",\"old\":";
    appendValues(out_, was);
    out_ += ",\"new\":";
    appendValues(out_, now);
    out_ += "}\n";
    // The result can be ignored here: error_ keeps it, and the last flush returns it.
    if (out_.size() >= WriteChunk) flush();
  }

  plat::File& file_;
  std::string out_;
  int error_ = 0;
};

std::string withReason(std::string text, int error) { return text + ": " + plat::errorText(error); }

// Both reports' directories in their order: matched where both hold one,
// told whole where one alone does. A directory met out of its order waits
// for its partner.
int merge(const std::string& earlier, const std::string& current, const std::vector<std::uint64_t>& inEarlier,
          const std::vector<std::uint64_t>& inCurrent, ChangeWriter& writer, std::string& failed) {
  BlockReader was, now;
  if (const int error = was.open(earlier)) {
    failed = earlier;
    return error;
  }
  if (const int error = now.open(current)) {
    failed = current;
    return error;
  }
  Block a, b;
  bool haveA = was.next(a), haveB = now.next(b);
  std::unordered_map<std::uint64_t, Block> waitingA, waitingB;
  // Every pass consumes at least one block. With /a, /b earlier and /b, /a now: /a is parked in
  // waitingA, /b meets /b, and then the current /a finds its partner parked.
  while (haveA || haveB) {
    if (haveA && haveB && a.parent == b.parent) {
      writer.diff(a, b);
      haveA = was.next(a);
      haveB = now.next(b);
      continue;
    }
    if (haveA) {
      if (!holds(inCurrent, a.parent)) {
        for (const Entry& e : a.entries) writer.removed(e);
        haveA = was.next(a);
        continue;
      }
      if (auto it = waitingB.find(a.parent); it != waitingB.end()) {
        writer.diff(a, it->second);
        waitingB.erase(it);
        haveA = was.next(a);
        continue;
      }
    }
    if (haveB) {
      if (!holds(inEarlier, b.parent)) {
        for (const Entry& e : b.entries) writer.added(e);
        haveB = now.next(b);
        continue;
      }
      if (auto it = waitingA.find(b.parent); it != waitingA.end()) {
        writer.diff(it->second, b);
        waitingA.erase(it);
        haveB = now.next(b);
        continue;
      }
    }
    // Neither block has met its partner yet. While the earlier report lasts, its block is the one
    // set aside and the current one stays in b.
    if (haveA) {
      waitingA[a.parent] = std::move(a);
      a = Block{};
      haveA = was.next(a);
    } else {
      waitingB[b.parent] = std::move(b);
      b = Block{};
      haveB = now.next(b);
    }
  }
  // Directories whose partner never came, as when a report ended early on a read error; the
  // records are then discarded with the temporary file.
  for (auto& [parent, block] : waitingA) {
    for (const Entry& e : block.entries) writer.removed(e);
  }
  for (auto& [parent, block] : waitingB) {
    for (const Entry& e : block.entries) writer.added(e);
  }
  // next returns false at the end and on an error alike, so the errors are asked for here. failed
  // has a meaning only when the result is not 0.
  failed = was.error() != 0 ? earlier : current;
  return was.error() != 0 ? was.error() : now.error();
}

}  // namespace

// The views set in entry point into line and are valid only as long as its bytes. When the result
// is false, entry is unchanged.
bool readReportEntry(std::string_view line, ReportEntry& entry) {
  if (line.size() <= SizeAt || line[DateWidth] != ' ' || line[TimeAt + TimeWidth] != ' ') return false;
  // The size may be padded on the left or be wider than its column, so it is found by the spaces
  // around it. The path takes the rest of the line, and spaces within it are kept.
  std::size_t at = SizeAt;
  while (at < line.size() && line[at] == ' ') ++at;
  const std::size_t sizeEnd = line.find(' ', at);
  if (at == line.size() || sizeEnd == std::string_view::npos || sizeEnd + 1 >= line.size()) return false;
  entry.date = line.substr(0, DateWidth);
  entry.time = line.substr(TimeAt, TimeWidth);
  entry.size = line.substr(at, sizeEnd - at);
  entry.path = line.substr(sizeEnd + 1);
  entry.target = {};
  // Only a link's line holds the arrow: the report writes it for nothing else.
  if (entry.size != ReportDirectorySize) {
    if (const std::size_t arrow = entry.path.find(ReportLinkArrow); arrow != std::string_view::npos) {
      entry.target = entry.path.substr(arrow + ReportLinkArrow.size());
      entry.path = entry.path.substr(0, arrow);
    }
  }
  return true;
}

ChangesOutcome writeChanges(const std::string& earlier, const std::string& current, const std::string& changesPath) {
  ChangesOutcome outcome;
  auto none = [&](std::string reason) {
    outcome.reason = std::move(reason);
    // A changes file of an earlier run would pass for this one's.
    if (const int error = plat::removePath(changesPath); error != 0 && error != ENOENT) {
      outcome.error = withReason("cannot remove the changes " + changesPath, error);
    }
    return outcome;
  };
  std::vector<std::uint64_t> inEarlier, inCurrent;
  bool earlierComplete = false, currentComplete = false;
  std::string earlierPath, currentPath;
  if (const int error = directoriesOf(earlier, inEarlier, earlierComplete, earlierPath)) {
    if (error == ENOENT) return none("there is no earlier inventory to compare with");
    return none(withReason("cannot read the earlier inventory " + earlier, error));
  }
  if (!earlierComplete) return none("the earlier report " + earlier + " is no complete inventory");
  if (const int error = directoriesOf(current, inCurrent, currentComplete, currentPath)) {
    outcome.error = withReason("cannot read the report " + current, error);
    return none("the report could not be read");
  }
  if (earlierPath != currentPath) {
    return none("the earlier inventory " + earlier + " is of Path " + earlierPath + ", this one of " + currentPath);
  }
  outcome.comparedWith = earlier;

  // Written under another name and renamed at the end, so changesPath never holds half a file.
  const std::string temporary = changesPath + std::string(TemporarySuffix);
  plat::File file;
  if (const int error = plat::openForAppend(temporary, true, file)) {
    outcome.error = withReason("cannot create the changes " + temporary, error);
    return none("the changes could not be written");
  }
  ChangeWriter writer(file);
  std::string failedPath;
  int error = merge(earlier, current, inEarlier, inCurrent, writer, failedPath);
  // The sync comes before the rename below, so that after a crash the final name does not stand
  // for data that never reached the disk. Each step runs only if those before it succeeded, which
  // keeps the first error's text.
  if (error != 0) {
    outcome.error = withReason("cannot read " + failedPath, error);
  } else if ((error = writer.flush()) != 0 || (error = plat::syncFile(file)) != 0) {
    outcome.error = withReason("cannot write the changes " + temporary, error);
  }
  file.close();
  if (error == 0 && (error = plat::renamePath(temporary, changesPath)) != 0) {
    outcome.error = withReason("cannot rename " + temporary + " to " + changesPath, error);
  }
  if (error != 0) {
    (void)plat::removePath(temporary);
    return none("the changes could not be written");
  }
  outcome.written = true;
  outcome.counts = writer.counts;
  return outcome;
}
