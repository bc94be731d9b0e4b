#include "crawl/resume_journal.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace {

static_assert(std::is_trivially_copyable_v<EntryFacts>, "an entry is kept as its facts' bytes and its name");

// 2: names of any length, kept apart from the facts. 3: a listing that only
// echoed its directory is never kept as a listing (a record of 2 may hold
// one, which would now be replayed as a real subdirectory).
constexpr std::string_view Magic = "torvane-state 3\n";
constexpr std::size_t RecordHead = 8;  // length and checksum, 4 bytes each

// FNV-1a over 32 bits. The cast keeps bytes from 0x80 up from being sign-extended into the high
// bits.
std::uint32_t checksum(std::string_view bytes) {
  std::uint32_t h = 2166136261u;
  for (const char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h;
}

// Low byte first, whatever the machine: 300 in 4 bytes is 2C 01 00 00. `n` must fit in `bytes`, as
// higher bytes are not written.
void putNumber(std::string& out, std::uint64_t n, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
}

void putText(std::string& out, std::string_view text) {
  putNumber(out, text.size(), 4);
  out.append(text);
}

// Reads what putNumber and putText wrote; false once the bytes run out.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  bool number(std::uint64_t& n, int bytes) {
    // at_ never passes the size, so the subtraction cannot wrap, whereas adding a length read from
    // the file to at_ could.
    if (bytes_.size() - at_ < static_cast<std::size_t>(bytes)) return false;
    n = 0;
    for (int i = 0; i < bytes; ++i) n |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes_[at_ + i])) << (8 * i);
    at_ += static_cast<std::size_t>(bytes);
    return true;
  }
  bool text(std::string& out) {
    std::uint64_t n = 0;
    if (!number(n, 4) || bytes_.size() - at_ < n) return false;
    out.assign(bytes_.substr(at_, n));
    at_ += n;
    return true;
  }
  bool raw(void* out, std::size_t n) {
    if (bytes_.size() - at_ < n) return false;
    std::memcpy(out, bytes_.data() + at_, n);
    at_ += n;
    return true;
  }
  bool done() const { return at_ == bytes_.size(); }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

std::string framed(std::string_view payload) {
  std::string out;
  putNumber(out, payload.size(), 4);
  putNumber(out, checksum(payload), 4);
  out.append(payload);
  return out;
}

std::string encode(const TurnRecord& r) {
  std::string p;
  putNumber(p, r.listed ? 1 : 0, 1);
  putNumber(p, r.entries.size(), 4);
  for (const ListingEntry& e : r.entries) {
    p.append(reinterpret_cast<const char*>(static_cast<const EntryFacts*>(&e)), sizeof(EntryFacts));
    putText(p, e.name);
  }
  putText(p, r.lines);
  for (const std::size_t end : r.lineEnds) putNumber(p, end, 8);
  putNumber(p, r.notUnderstood.size(), 4);
  for (const std::string& line : r.notUnderstood) putText(p, line);
  putNumber(p, r.missing.size(), 4);
  for (const TurnRecord::Missing& m : r.missing) {
    putNumber(p, static_cast<std::uint64_t>(m.reason), 1);
    putText(p, m.detail);
  }
  return p;
}

bool decode(std::string_view payload, TurnRecord& r) {
  Reader in(payload);
  std::uint64_t n = 0;
  if (!in.number(n, 1)) return false;
  r.listed = n != 0;
  if (!in.number(n, 4) || n > payload.size() / sizeof(EntryFacts)) return false;
  r.entries.resize(n);
  for (ListingEntry& e : r.entries) {
    // Read into a whole object, then assigned: the bytes never go into a
    // base part of the entry directly.
    EntryFacts facts;
    if (!in.raw(&facts, sizeof facts) || !in.text(e.name)) return false;
    static_cast<EntryFacts&>(e) = facts;
  }
  if (!in.text(r.lines)) return false;
  r.lineEnds.resize(r.entries.size());
  for (std::size_t& end : r.lineEnds) {
    if (!in.number(n, 8) || n > r.lines.size()) return false;
    end = n;
  }
  if (!in.number(n, 4) || n > payload.size()) return false;
  r.notUnderstood.resize(n);
  for (std::string& line : r.notUnderstood) {
    if (!in.text(line)) return false;
  }
  if (!in.number(n, 4) || n > payload.size()) return false;
  r.missing.resize(n);
  for (TurnRecord::Missing& m : r.missing) {
    std::uint64_t why = 0;
    if (!in.number(why, 1) || why > static_cast<std::uint64_t>(MissingReason::Loop) || !in.text(m.detail)) return false;
    m.reason = static_cast<MissingReason>(why);
  }
  return in.done();
}

// The whole records of `bytes` from `at` on; a part at the end (a run cut
// off while appending) ends the list.
std::vector<std::string_view> records(std::string_view bytes, std::size_t at) {
  std::vector<std::string_view> found;
  // `at` must not exceed the size, or this subtraction wraps. A 20-byte payload framed at 100
  // moves it to 128.
  while (bytes.size() - at >= RecordHead) {
    std::uint64_t length = 0, sum = 0;
    Reader head(bytes.substr(at, RecordHead));
    head.number(length, 4);
    head.number(sum, 4);
    if (bytes.size() - at - RecordHead < length) break;
    const std::string_view payload = bytes.substr(at + RecordHead, length);
    if (checksum(payload) != sum) break;
    found.push_back(payload);
    at += RecordHead + length;
  }
  return found;
}

}  // namespace

int ResumeJournal::open(const std::string& path, std::string_view identity, std::vector<TurnRecord>& replay) {
  path_ = path;
  replay.clear();
  std::string old;
  if (const int error = plat::readWholeFile(path, old)) return error;
  // The journal starts with the magic line and the settings' record.
  std::string kept = std::string(Magic) + framed(identity);
  // A match also proves that `old` is at least as long as the header, which records() relies on.
  // Otherwise `kept` stays the bare header and `replay` stays empty.
  if (old.compare(0, kept.size(), kept) == 0) {
    std::size_t good = kept.size();
    for (const std::string_view payload : records(old, kept.size())) {
      TurnRecord r;
      // Records after an undecodable one are dropped as well, since replay must follow the
      // report's order without gaps.
      if (!decode(payload, r)) break;
      replay.push_back(std::move(r));
      good += RecordHead + payload.size();
    }
    kept.assign(old, 0, good);
  }
  // Rewritten whole, so a part left at the end never comes before a record.
  if (const int error = plat::replaceFileWhole(path, kept)) return error;
  return plat::openForAppend(path, false, file_);
}

int ResumeJournal::append(const TurnRecord& record) {
  // After stopWriting or remove, appending is a no-op that counts as success.
  if (!file_.isOpen()) return 0;
  if (const int error = plat::writeWhole(file_, framed(encode(record)))) return error;
  return plat::syncFile(file_);
}

void ResumeJournal::remove() {
  // The path outlives stopWriting, so the file is still deleted then; clearing it makes a second
  // call harmless.
  if (path_.empty()) return;
  file_.close();
  plat::removePath(path_);
  path_.clear();
}
