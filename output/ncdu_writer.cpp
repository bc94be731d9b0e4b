#include "output/ncdu_writer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>

#include "output/json_text.h"
#include "output/output_paths.h"
#include "output/record_values.h"
#include "output/text_hash.h"

#ifndef TORVANE_VERSION
#define TORVANE_VERSION "unknown"
#endif

namespace {

constexpr std::string_view Suffix = NcduSuffix;
// The file's text goes out in writes of about this size, and a listing is
// copied from the scratch file in reads no larger.
constexpr std::size_t WriteSize = std::size_t{64} << 10;
// Slots are numbered in 32 bits: far more directories than any run can hold.
constexpr std::size_t MostDirectories = std::numeric_limits<std::uint32_t>::max();

// A directory's entries have paths that begin with its own path and the
// slash the tree puts behind a name unless the name ends in one (the
// root's "/" does). Directories are matched by this, not by paths kept.
std::uint64_t prefixHash(std::string_view path, bool endsInSlash) {
  const std::uint64_t hash = textHash(path);
  return endsInSlash ? hash : textHashMore(hash, "/");
}

void appendNumberField(std::string& out, std::string_view key, const ListingRecord& record) {
  out.append(key);
  appendSize(out, record);
}

}  // namespace

NcduFile::NcduFile() : file_(Suffix, {}, [](std::string&, const ListingRecord&) {}) {}

bool NcduFile::open(std::string_view dir, std::string_view host) {
  close();
  error_.clear();
  if (!file_.open(dir, host)) return false;
  if (const int error = plat::openTemporary(outputFolder(dir), scratch_)) return failScratch("create", error);
  const std::string_view server = server_.empty() ? host : std::string_view(server_);
  // A host with a colon is an IPv6 address, bracketed as in any URL.
  const bool address = server.find(':') != std::string_view::npos;
  std::string root = address ? "ftp://[" : "ftp://";
  root.append(server);
  root.append(address ? "]/" : "/");
  rootName_.clear();
  appendJsonBytes(rootName_, root);
  slots_.push_back(Slot{.prefixHash = prefixHash("/", true)});
  using namespace std::chrono;
  startTime_ = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  return true;
}

void NcduFile::close() {
  file_.close();
  scratch_.close();
  slots_ = {};
  incomplete_ = {};
  searchFrom_ = 0;
  scratchSize_ = 0;
  scratchPending_.clear();
  listingKnown_ = false;
  names_.clear();
  files_.clear();
  out_.clear();
}

bool NcduFile::failScratch(std::string_view what, int errorNumber) {
  error_.assign("cannot ");
  error_.append(what);
  error_.append(" the scratch file of ");
  error_.append(path());
  error_.append(": ");
  error_.append(plat::errorText(errorNumber));
  scratch_.close();
  return false;
}

// Listings come in the order their directories were found, each directory
// at most once, so the search goes on from the last one found; the rest is
// searched only should that order ever not hold.
bool NcduFile::findListed(std::string_view prefix) {
  const std::uint64_t hash = prefixHash(prefix, true);
  const auto take = [&](std::size_t at) {
    slots_[at].listed = true;
    listing_ = static_cast<std::uint32_t>(at);
    listingKnown_ = true;
    return true;
  };
  for (std::size_t at = searchFrom_; at < slots_.size(); ++at) {
    if (!slots_[at].listed && slots_[at].prefixHash == hash) {
      searchFrom_ = static_cast<std::uint32_t>(at + 1);
      return take(at);
    }
  }
  for (std::size_t at = 0; at < searchFrom_; ++at) {
    if (!slots_[at].listed && slots_[at].prefixHash == hash) return take(at);
  }
  error_ = "cannot write " + path() + ": no directory for the entries under " + std::string(prefix);
  return false;
}

void NcduFile::add(const ListingRecord& record) {
  if (!isOpen() || failed()) return;
  const std::string_view name = record.name.substr(0, std::min(record.name.size(), record.path.size()));
  if (!listingKnown_ && !findListed(record.path.substr(0, record.path.size() - name.size()))) return;
  if (record.type == RecordType::Directory) {
    if (slots_.size() >= MostDirectories) {
      error_ = "cannot write " + path() + ": more directories than it can hold";
      return;
    }
    Slot& parent = slots_[listing_];
    if (parent.children == 0) parent.firstChild = static_cast<std::uint32_t>(slots_.size());
    ++parent.children;
    const std::size_t nameAt = names_.size();
    appendJsonBytes(names_, name);
    const bool endsInSlash = !name.empty() && name.back() == '/';
    slots_.push_back(Slot{.prefixHash = prefixHash(record.path, endsInSlash),
                          .nameLength = static_cast<std::uint16_t>(names_.size() - nameAt)});
    return;
  }
  files_.append(",\n{\"name\":");
  appendJsonBytes(files_, name);
  // No disk usage is known: the listed size stands for both.
  appendNumberField(files_, ",\"asize\":", record);
  appendNumberField(files_, ",\"dsize\":", record);
  // ncdu marks all but plain files so: links, devices, pipes.
  if (record.type != RecordType::File) files_.append(",\"notreg\":true");
  files_.push_back('}');
}

bool NcduFile::writeDirectory() {
  if (failed()) return false;
  if (!isOpen()) return file_.writeText({});
  if (!listingKnown_) return true;
  listingKnown_ = false;
  Slot& slot = slots_[listing_];
  slot.pieceAt = scratchSize_;
  slot.namesLength = names_.size();
  slot.filesLength = files_.size();
  // Most listings are small: they go out together, in writes of WriteSize.
  scratchPending_.append(names_);
  scratchPending_.append(files_);
  scratchSize_ += names_.size() + files_.size();
  names_.clear();
  files_.clear();
  return scratchPending_.size() < WriteSize || writeScratch();
}

bool NcduFile::writeScratch() {
  const int error = plat::writeWhole(scratch_, scratchPending_);
  scratchPending_.clear();
  return error == 0 || failScratch("write", error);
}

void NcduFile::markIncomplete(std::string_view path) {
  if (isOpen()) incomplete_.push_back(prefixHash(path, !path.empty() && path.back() == '/'));
}

bool NcduFile::flush(bool always) {
  if (!always && out_.size() < WriteSize) return true;
  const bool written = file_.writeText(out_);
  out_.clear();
  return written;
}

bool NcduFile::copyScratch(std::uint64_t at, std::uint64_t length) {
  while (length > 0) {
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(length, WriteSize));
    if (const int error = plat::readAt(scratch_, static_cast<off_t>(at), piece, out_)) {
      return failScratch("read", error);
    }
    at += piece;
    length -= piece;
    if (!flush(false)) return false;
  }
  return true;
}

// The directory's own object and its other entries; its subdirectories'
// names are read now, for the subdirectories that follow.
bool NcduFile::openDirectory(std::vector<Open>& path, std::uint32_t slot, std::string_view name) {
  const Slot& s = slots_[slot];
  out_.append(path.empty() ? "[{\"name\":" : ",\n[{\"name\":");
  out_.append(name);
  if (s.incomplete) out_.append(",\"read_error\":true");
  out_.push_back('}');
  Open opened{.slot = slot};
  const std::uint64_t length = s.namesLength + s.filesLength;
  if (length <= WriteSize) {
    // The common case: names and entries in one read, the names taken out.
    const std::size_t at = out_.size();
    if (const int error = plat::readAt(scratch_, static_cast<off_t>(s.pieceAt), length, out_)) {
      return failScratch("read", error);
    }
    opened.names.assign(out_, at, s.namesLength);
    out_.erase(at, s.namesLength);
  } else {
    if (const int error = plat::readAt(scratch_, static_cast<off_t>(s.pieceAt), s.namesLength, opened.names)) {
      return failScratch("read", error);
    }
    if (!copyScratch(s.pieceAt + s.namesLength, s.filesLength)) return false;
  }
  // The name, which may point into the parent's names, is written already:
  // this may move them.
  path.push_back(std::move(opened));
  return true;
}

bool NcduFile::writeAndSync() {
  if (!writeDirectory() || !writeScratch()) return false;
  std::sort(incomplete_.begin(), incomplete_.end());
  for (Slot& slot : slots_) {
    slot.incomplete = std::binary_search(incomplete_.begin(), incomplete_.end(), slot.prefixHash);
  }
  out_.assign("[1,2,{\"progname\":\"torvane\",\"progver\":\"" TORVANE_VERSION "\",\"timestamp\":");
  out_.append(std::to_string(startTime_));
  out_.append("},\n");
  // Depth first, with the directories open from the root down to the one
  // being written: memory for one path, however wide the tree.
  std::vector<Open> path;
  if (!openDirectory(path, 0, rootName_)) return false;
  while (!path.empty()) {
    Open& top = path.back();
    const Slot& slot = slots_[top.slot];
    if (top.nextChild < slot.children) {
      const std::uint32_t child = slot.firstChild + top.nextChild++;
      const std::string_view name = std::string_view(top.names).substr(top.nameAt, slots_[child].nameLength);
      top.nameAt += name.size();
      if (!openDirectory(path, child, name)) return false;
    } else {
      out_.push_back(']');
      path.pop_back();
    }
    if (!flush(false)) return false;
  }
  out_.append("]\n");
  if (!flush(true) || !file_.writeAndSync()) return false;
  scratch_.close();
  return true;
}
