/*
 * Reads settings from the environment and from files, handing back errno values for failed file
 * calls.
 */
#include "platform/secrets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/files.h"
#include "platform/loop.h"

namespace plat {

std::optional<std::string> environmentValue(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  // A variable set to nothing gives an empty string, not nullopt. The copy outlives later changes
  // to the environment.
  return std::string(value);
}

int readFirstLine(const std::string& path, std::size_t limit, std::string& line) {
  line.clear();
  File file(detail::retryEintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!file.isOpen()) return errno;
  char buffer[512];
  // One byte past the limit shows a line that is too long.
  while (line.size() <= limit) {
    const ssize_t got = detail::retryEintr([&] { return ::read(file.get(), buffer, sizeof buffer); });
    if (got < 0) return errno;
    if (got == 0) break;
    const std::string_view chunk(buffer, static_cast<std::size_t>(got));
    const std::size_t end = chunk.find('\n');
    // Without an LF, `end` is npos and the whole chunk is taken, so `line` can reach `limit` + 512
    // bytes.
    line.append(chunk.substr(0, end));
    if (end != std::string_view::npos) break;
  }
  // Done after the loop, since CR and LF may arrive in different reads.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return 0;
}

// `readable` is left unchanged when stat fails, so check the result first.
int readableByOthers(const std::string& path, bool& readable) {
  struct stat info {};
  if (detail::retryEintr([&] { return ::stat(path.c_str(), &info); }) == -1) return errno;
  readable = (info.st_mode & (S_IRGRP | S_IROTH)) != 0;
  return 0;
}

}  // namespace plat
