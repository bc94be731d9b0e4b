#include "platform/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/loop.h"

namespace plat {

namespace {

constexpr mode_t NewFileMode = 0666;

}  // namespace

LogFile::LogFile(const char* path, Open how) {
  // Never through a link: the trace may lie in a folder others can write in.
  const int flags = O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW | (how == Open::Create ? O_CREAT : 0);
  file_ = File(detail::retryEintr([&] { return ::open(path, flags, NewFileMode); }));
}

void LogFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(file_.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A full disk or a file that was not opened (EBADF) ends the entry here; bytes already taken
    // stay in the file.
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

long long fileSize(const char* path) {
  struct stat status {};
  if (::stat(path, &status) != 0) return -1;
  return static_cast<long long>(status.st_size);
}

void removeFile(const char* path) { (void)::unlink(path); }

}  // namespace plat
