#include "app/settings.h"

#include <cstdio>
#include <cstring>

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

void readText(const char* key, const char* defaultValue, char* out, std::size_t size,
              const char* iniPath) {
  plat::getProfileString(Section, key, defaultValue, out, size, iniPath);
}

int readInt(const char* key, int defaultValue, const char* iniPath) {
  return plat::getProfileInt(Section, key, defaultValue, iniPath);
}

void reportMissingDir(const char* iniPath) {
  // A path too long for the message keeps its end: the file name is what the
  // user needs to recognise.
  const std::size_t length = std::strlen(iniPath);
  const char* shown = iniPath;
  const char* prefix = "";
  if (length > MessagePathRoom) {
    prefix = Ellipsis;
    shown = iniPath + (length - (MessagePathRoom - std::strlen(Ellipsis)));
  }
  char path[MessagePathRoom + 1];
  std::snprintf(path, sizeof path, "%s%s", prefix, shown);
  char message[MessageSize];
  std::snprintf(message, sizeof message, DirMissingFormat, path);
  plat::messageBox(message, "Configuration error");
}

}  // namespace

bool readSettings(const char* iniPath) {
  Config = Settings{};
  readText("Host", DefaultHost, Config.host, sizeof Config.host, iniPath);
  readText("User", DefaultUser, Config.user, sizeof Config.user, iniPath);
  readText("Password", DefaultPassword, Config.password, sizeof Config.password, iniPath);
  readText("Dir", "", Config.dir, sizeof Config.dir, iniPath);
  readText("Debug", DefaultDebug, Config.debug, sizeof Config.debug, iniPath);
  Config.retry = readInt("Retry", DefaultRetry, iniPath);
  Config.trace = readInt("Trace", 0, iniPath);
  Config.traceLen = readInt("TraceLen", DefaultTraceLen, iniPath);
  Config.port = readInt("Port", DefaultPort, iniPath);
  Config.timeout = readInt("Timeout", DefaultTimeout, iniPath);

  // Widened first so that a large TraceLen cannot overflow.
  Config.traceLimit = static_cast<long>(Config.traceLen) * 1000L;

  if (Config.dir[0] == '\0') {
    reportMissingDir(iniPath);
    return false;
  }
  // Joined as they stand: a Dir ending in '/' gives two in a row.
  std::snprintf(Config.tracePath, sizeof Config.tracePath, "%s/%s", Config.dir, Config.debug);
  return true;
}
