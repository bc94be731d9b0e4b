#include "output/trace_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

constexpr std::string_view HeaderTag = "FILENAME :";
constexpr std::string_view Indent = "    ";
constexpr std::string_view LineEnd = "\n";
constexpr mode_t NewFileMode = 0666;  // write permission; the umask decides the rest

// Owns one descriptor for the length of one trace line.
class TraceFile {
 public:
  explicit TraceFile(int fd) : fd_(fd) {}
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;
  ~TraceFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool isOpen() const { return fd_ >= 0; }

  // A short or failed write is not noticed: a lost line is acceptable, a
  // stalled run is not.
  void write(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
};

int openRetrying(const char* path, int flags) {
  int fd;
  do {
    fd = ::open(path, flags, NewFileMode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Written once at start-up; read by every line.
TraceSettings traceSettings;

}  // namespace

void configureTrace(const TraceSettings& settings) { traceSettings = settings; }

bool traceOn(TraceFlag flag) { return (traceSettings.flags & flag) != 0; }

void traceLine(const char* text) {
  const char* path = traceSettings.path.c_str();
  struct stat status {};
  if (::stat(path, &status) == 0 && static_cast<long long>(status.st_size) >= traceSettings.limit) {
    ::unlink(path);  // a failed removal leaves the file to grow; nothing to report
  }

  // The existing file first, so that only a file this call creates gets the
  // header.
  bool created = false;
  int fd = openRetrying(path, O_RDWR | O_APPEND | O_CLOEXEC);
  if (fd < 0) {
    fd = openRetrying(path, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC);
    created = true;
  }
  TraceFile file(fd);
  if (!file.isOpen()) return;  // the line is lost
  if (created) {
    file.write(HeaderTag);
    file.write(path);
    file.write(LineEnd);
    file.write(LineEnd);
  }
  file.write(Indent);
  if (text != nullptr) file.write(text);
  file.write(LineEnd);
}

void formatText(char (&out)[FormatSize], const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(out, FormatSize, format, args);
  va_end(args);
  if (n < 0) out[0] = '\0';
}

void tracef(TraceFlag flag, const char* format, ...) {
  if (!traceOn(flag)) return;
  char text[FormatSize];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, FormatSize, format, args);
  va_end(args);
  if (n < 0) text[0] = '\0';
  traceLine(text);
}
