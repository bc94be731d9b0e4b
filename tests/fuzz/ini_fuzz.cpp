// INI files of any bytes: every value read into an area of exactly the size
// given (ASan guards its end) comes back cut to size-1 bytes and a NUL, the
// same value whatever the size, and the settings reader fills every field
// within its bounds.
//
// Input: the last byte holds options (section, the small size, whether the
// settings are read); the rest is the file.
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings.h"
#include "fuzz/fuzz_support.h"
#include "platform/ini.h"

namespace {

constexpr const char* Sections[] = {"General", "general", "Other", ""};
constexpr const char* Keys[] = {"Host", "User",     "Password", "Dir",     "Debug", "Retry",
                                "Trace", "TraceLen", "Port",     "Timeout", "Key",   ""};
constexpr std::size_t SmallSizes[] = {1, 2, DebugSize, DirSize};
constexpr std::uint8_t OptionSettings = 0x10;
constexpr const char* Default = "fallback  ";

const std::string& iniPath() {
  static const std::string path = fuzz::scratchDir() + "/fuzz.ini";
  return path;
}

void writeFile(std::string_view content) {
  fixture::UniqueFd fd(::open(iniPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  fuzz::check(fd.get() >= 0, "open the INI file");
  while (!content.empty()) {
    const ssize_t n = ::write(fd.get(), content.data(), content.size());
    fuzz::check(n > 0, "write the INI file");
    content.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Reads into a heap area of exactly `size` bytes.
std::string read(const char* section, const char* key, std::size_t size) {
  std::vector<char> area(size);
  const std::size_t n = plat::getProfileString(section, key, Default, area.data(), size, iniPath().c_str());
  fuzz::check(n < size, "at most size-1 bytes");
  fuzz::check(area[n] == '\0', "terminated after the bytes copied");
  return std::string(area.data(), n);
}

void checkText(const char* text, std::size_t size, const char* what) {
  fuzz::check(strnlen(text, size) < size, what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t options = data[size - 1];
  writeFile(std::string_view(reinterpret_cast<const char*>(data), size - 1));
  fuzz::resetConfig(0);

  const char* section = Sections[options & 3];
  const std::size_t small = SmallSizes[(options >> 2) & 3];
  // No value is longer than the file, nor the default.
  const std::size_t wholeSize = size + std::strlen(Default) + 1;
  for (const char* key : Keys) {
    const std::string whole = read(section, key, wholeSize);
    const std::string cut = read(section, key, small);
    fuzz::check(cut == whole.substr(0, small - 1), "a smaller area gives the same value, cut");
    const std::optional<std::string> text = plat::getProfileText(section, key, iniPath().c_str());
    if (text) fuzz::check(*text == whole, "the whole value is the one copied into a large area");
    char untouched = '#';
    fuzz::check(plat::getProfileString(section, key, Default, &untouched, 0, iniPath().c_str()) == 0,
                "size 0 copies nothing");
    fuzz::check(untouched == '#', "size 0 writes nothing");
    const int number = plat::getProfileInt(section, key, INT_MIN, iniPath().c_str());
    if (whole == "fallback") {
      (void)number;  // the key may be missing or hold the default's text
    } else if (whole.empty() || (whole[0] != '-' && whole[0] != '+' && (whole[0] < '0' || whole[0] > '9'))) {
      fuzz::check(number == 0, "a value without digits gives 0");
    }
  }

  if ((options & OptionSettings) != 0) {
    const bool usable = readSettings(iniPath().c_str());
    if (usable) {
      fuzz::check(Config.port >= 1 && Config.port <= 65535, "a usable Port is within 1-65535");
      fuzz::check(Config.timeout >= 0, "a usable Timeout is not negative");
      fuzz::check(Config.retry >= 0 && Config.trace >= 0 && Config.trace <= MaxTraceFlags && Config.traceLen >= 0,
                  "usable Retry, Trace and TraceLen are within their ranges");
      // Host and Name name a file in RIVAZ: never a path.
      for (const char* file : {Config.host, Config.name}) {
        const std::string_view name = file;
        fuzz::check(!name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos,
                    "a usable report name is a file name");
      }
    }
    checkText(Config.host, sizeof Config.host, "Host within its area");
    checkText(Config.name, sizeof Config.name, "Name within its area");
    checkText(Config.user, sizeof Config.user, "User within its area");
    checkText(Config.password, sizeof Config.password, "Password within its area");
    checkText(Config.dir, sizeof Config.dir, "Dir within its area");
    checkText(Config.debug, sizeof Config.debug, "Debug within its area");
    checkText(Config.tracePath, sizeof Config.tracePath, "the trace path within its area");
    fuzz::check(Config.traceLimit == static_cast<long>(Config.traceLen) * 1000L, "trace limit from TraceLen");
    fuzz::resetConfig(0);
  }
  return 0;
}
