#include "platform/ini.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/loop.h"

namespace plat {
namespace {

// Settings files are small; anything beyond this is not a settings file.
constexpr std::size_t MaxIniBytes = 1 << 20;
// Editors on some systems put it in front of a file saved as UTF-8.
constexpr std::string_view Utf8ByteOrderMark = "\xEF\xBB\xBF";

// 0 and the file's bytes, or the system's error number: a folder gives
// EISDIR at the first read.
int readFile(const char* path, std::string& content) {
  content.clear();
  if (path == nullptr || *path == '\0') return ENOENT;
  const File file(detail::retryEintr([&] { return ::open(path, O_RDONLY | O_CLOEXEC); }));
  if (!file.isOpen()) return errno;
  char chunk[4096];
  for (;;) {
    ssize_t n = detail::retryEintr([&] { return ::read(file.get(), chunk, sizeof chunk); });
    if (n < 0) return errno;
    if (n == 0) break;
    content.append(chunk, static_cast<std::size_t>(n));
    if (content.size() > MaxIniBytes) {
      content.resize(MaxIniBytes);
      break;
    }
  }
  if (content.starts_with(Utf8ByteOrderMark)) content.erase(0, Utf8ByteOrderMark.size());
  return 0;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Folds only A to Z, whatever the locale, so the bytes of other UTF-8 letters must match exactly.
bool sameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

struct Line {
  ProfileEntry entry;
  std::string value;  // blanks and one pair of quotes removed
};

// Every key line of the file, in order: what a lookup and a check of the
// file's keys both go by, so they can never disagree.
std::vector<Line> parse(std::string_view content) {
  std::vector<Line> lines;
  std::string section;
  int sectionNumber = 0;
  int number = 0;
  while (!content.empty()) {
    ++number;
    std::size_t end = content.find('\n');
    std::string_view line = trim(content.substr(0, end));
    content = end == std::string_view::npos ? std::string_view() : content.substr(end + 1);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      std::size_t close = line.find(']');
      section = trim(line.substr(1, close == std::string_view::npos ? line.npos : close - 1));
      ++sectionNumber;
      continue;
    }
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view value = trim(line.substr(equals + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    lines.push_back(Line{ProfileEntry{section, sectionNumber, std::string(trim(line.substr(0, equals))), number},
                         std::string(value)});
  }
  return lines;
}

// The value of the key in the first section of that name, quotes removed;
// nullopt when the file, the section or the key is missing.
std::optional<std::string> findValue(const char* section, const char* key, const char* path) {
  if (section == nullptr || key == nullptr) return std::nullopt;
  std::string content;
  if (readFile(path, content) != 0) return std::nullopt;
  const std::string_view wantSection = trim(section);
  const std::string_view wantKey = trim(key);
  // Only the first section of a name counts.
  int first = 0;
  for (const Line& line : parse(content)) {
    if (line.entry.sectionNumber == 0 || !sameText(line.entry.section, wantSection)) continue;
    if (first == 0) first = line.entry.sectionNumber;
    if (line.entry.sectionNumber != first) break;
    if (sameText(line.entry.key, wantKey)) return line.value;
  }
  return std::nullopt;
}

std::size_t copyCut(std::string_view text, char* out, std::size_t size) {
  if (out == nullptr || size == 0) return 0;
  std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
  if (n > 0) std::memcpy(out, text.data(), n);
  out[n] = '\0';
  return n;
}

}  // namespace

std::size_t getProfileString(const char* section, const char* key, const char* defaultValue,
                             char* out, std::size_t size, const char* path) {
  std::optional<std::string> value = findValue(section, key, path);
  if (value) return copyCut(*value, out, size);
  std::string_view fallback = defaultValue == nullptr ? std::string_view() : defaultValue;
  // The classic function drops trailing blanks of the default.
  while (!fallback.empty() && fallback.back() == ' ') fallback.remove_suffix(1);
  return copyCut(fallback, out, size);
}

std::optional<std::string> getProfileText(const char* section, const char* key, const char* path) {
  return findValue(section, key, path);
}

int profileInt(std::string_view digits) {
  bool negative = false;
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  long long magnitude = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') break;
    magnitude = magnitude * 10 + (c - '0');
    // Capping at 2147483648 leaves room for INT_MIN: "-2147483648" keeps its value, while the same
    // digits without the sign become 2147483647. One more digit makes at most ten times the cap
    // plus 9, which a long long holds.
    if (magnitude > static_cast<long long>(INT_MAX) + 1) {
      magnitude = static_cast<long long>(INT_MAX) + 1;  // saturate instead of overflowing
    }
  }
  long long result = negative ? -magnitude : magnitude;
  if (result > INT_MAX) result = INT_MAX;
  return static_cast<int>(result);
}

int readProfileEntries(const char* path, std::vector<ProfileEntry>& out) {
  out.clear();
  std::string content;
  if (const int error = readFile(path, content)) return error;
  for (Line& line : parse(content)) out.push_back(std::move(line.entry));
  return 0;
}

int getProfileInt(const char* section, const char* key, int defaultValue, const char* path) {
  std::optional<std::string> value = findValue(section, key, path);
  if (!value) return defaultValue;
  // A value that is present but not a number gives 0, not the default; "12px" gives 12.
  return profileInt(*value);
}

}  // namespace plat
