#include "app/settings.h"

#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <strings.h>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ini.h"
#include "platform/message_box.h"

Settings Config{};

namespace {

constexpr const char* Section = "General";
constexpr const char* DirMissingFormat = "Can't find Dir parameter in %s";
// The message is built in 256 bytes; the format leaves room for 227
// characters of the INI path.
constexpr std::size_t MessageSize = 256;
constexpr std::size_t MessagePathRoom = 227;
constexpr const char* Ellipsis = "...";
constexpr int LowestPort = 1;
constexpr int HighestPort = 65535;
// A refused value is quoted in its message up to this many bytes.
constexpr std::size_t QuotedValueRoom = 64;

// A path too long for a message keeps its end: the file name is what the
// user needs to recognise.
std::string shownIniPath(const char* iniPath) {
  const std::size_t length = std::strlen(iniPath);
  if (length <= MessagePathRoom) return iniPath;
  return Ellipsis + std::string(iniPath + (length - (MessagePathRoom - std::strlen(Ellipsis))));
}

// Never quoted: a message may end up in a log that others read.
constexpr std::string_view SecretKey = "Password";

// What the INI file says, as "Key=value in <path>", for the messages that refuse a value.
std::string quoted(const char* key, const std::string& value, const char* iniPath) {
  std::string text = key;
  if (key != SecretKey) {
    text += '=';
    text += value.size() > QuotedValueRoom ? value.substr(0, QuotedValueRoom) + Ellipsis : value;
  }
  return text + " in " + shownIniPath(iniPath);
}

// Reads the settings and remembers the first value that cannot be used:
// a cut or guessed value would name another place, server or account.
class Reader {
 public:
  explicit Reader(const char* iniPath) : iniPath_(iniPath) {}

  void text(const char* key, const char* defaultValue, char* out, std::size_t size) {
    plat::getProfileString(Section, key, defaultValue, out, size, iniPath_);
    const std::optional<std::string> whole = plat::getProfileText(Section, key, iniPath_);
    if (whole && whole->size() > size - 1) {
      refuse(std::string(key) + " is longer than " + std::to_string(size - 1) + " characters (" +
             quoted(key, *whole, iniPath_) + ")");
    }
  }

  int number(const char* key, int defaultValue) {
    return plat::getProfileInt(Section, key, defaultValue, iniPath_);
  }

  // A whole decimal number within [lowest, highest], or a refusal that says so.
  int strictNumber(const char* key, int defaultValue, int lowest, int highest, const char* wanted) {
    const std::optional<std::string> whole = plat::getProfileText(Section, key, iniPath_);
    if (!whole) return defaultValue;
    int value = 0;
    const char* first = whole->data();
    const char* last = first + whole->size();
    if (first != last && *first == '+') ++first;
    const auto [end, ec] = std::from_chars(first, last, value);
    if (first == last || ec != std::errc() || end != last || value < lowest || value > highest) {
      refuse(std::string(key) + " must be " + wanted + " (" + quoted(key, *whole, iniPath_) + ")");
      return defaultValue;
    }
    return value;
  }

  // One of `names` (any letter case; the default when the key is missing),
  // as its index, or a refusal that names them.
  int choice(const char* key, int defaultIndex, std::initializer_list<const char*> names) {
    const std::optional<std::string> whole = plat::getProfileText(Section, key, iniPath_);
    if (!whole) return defaultIndex;
    std::string wanted;
    int index = 0;
    for (const char* name : names) {
      if (whole->size() == std::strlen(name) && strncasecmp(whole->c_str(), name, whole->size()) == 0) return index;
      wanted += (index == 0 ? "" : index + 1 == static_cast<int>(names.size()) ? " or " : ", ");
      wanted += name;
      ++index;
    }
    refuse(std::string(key) + " must be " + wanted + " (" + quoted(key, *whole, iniPath_) + ")");
    return defaultIndex;
  }

  void refuse(std::string message) {
    if (problem_.empty()) problem_ = std::move(message);
  }
  const std::string& problem() const { return problem_; }

 private:
  const char* iniPath_;
  std::string problem_;
};

// A host with a port or a scheme would be looked up as a name that does
// not exist; the message says what to write instead.
void checkHost(Reader& reader, const char* iniPath) {
  const std::string_view host = Config.host;
  if (host.find("://") != std::string_view::npos) {
    reader.refuse("Host must be a host name or address, not a URL (" +
                  quoted("Host", Config.host, iniPath) + ")");
  } else if (const std::size_t colon = host.find(':');
             colon != std::string_view::npos && host.find(':', colon + 1) == std::string_view::npos) {
    reader.refuse("Host must not hold a port (" + quoted("Host", Config.host, iniPath) +
                  "): give the port as Port=" + std::string(host.substr(colon + 1)));
  }
}

void reportMissingDir(const char* iniPath) {
  char message[MessageSize];
  std::snprintf(message, sizeof message, DirMissingFormat, shownIniPath(iniPath).c_str());
  plat::messageBox(message, "Configuration error");
}

}  // namespace

bool readSettings(const char* iniPath) {
  Config = Settings{};
  Reader reader(iniPath);
  reader.text("Host", DefaultHost, Config.host, sizeof Config.host);
  reader.text("User", DefaultUser, Config.user, sizeof Config.user);
  reader.text("Password", DefaultPassword, Config.password, sizeof Config.password);
  reader.text("Dir", "", Config.dir, sizeof Config.dir);
  reader.text("Debug", DefaultDebug, Config.debug, sizeof Config.debug);
  reader.text("ListOptions", "", Config.listOptions, sizeof Config.listOptions);
  Config.listOptionsSet = plat::getProfileText(Section, "ListOptions", iniPath).has_value();
  Config.retry = reader.number("Retry", DefaultRetry);
  Config.trace = reader.number("Trace", 0);
  Config.traceLen = reader.number("TraceLen", DefaultTraceLen);
  Config.port = reader.strictNumber("Port", DefaultPort, LowestPort, HighestPort, "a number from 1 to 65535");
  Config.timeout = reader.strictNumber("Timeout", DefaultTimeout, 0, INT_MAX, "a number of seconds, 0 or more");
  Config.connections = reader.strictNumber("Connections", DefaultConnections, 1, MaxConnections,
                                           "a number from 1 to 16");
  Config.resume = reader.strictNumber("Resume", 0, 0, 1, "0 or 1") == 1;
  Config.reconnect = reader.strictNumber("Reconnect", DefaultReconnect, 0, INT_MAX, "a number, 0 or more");
  // In the order of ListingMode.
  Config.listing = static_cast<ListingMode>(reader.choice("Listing", 0, {"auto", "list", "mlsd"}));

  // Widened first so that a large TraceLen cannot overflow.
  Config.traceLimit = static_cast<long>(Config.traceLen) * 1000L;

  if (Config.dir[0] == '\0') {
    reportMissingDir(iniPath);
    return false;
  }
  checkHost(reader, iniPath);
  if (!reader.problem().empty()) {
    plat::messageBox(reader.problem(), "Configuration error");
    return false;
  }
  // Joined as they stand: a Dir ending in '/' gives two in a row.
  std::snprintf(Config.tracePath, sizeof Config.tracePath, "%s/%s", Config.dir, Config.debug);
  return true;
}
