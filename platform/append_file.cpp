/*
 * Owns one descriptor for a file that is emptied on opening and then only appended to, with -1
 * standing for none. create must come before append and sync, which otherwise answer EBADF. It
 * closes the file held before, so a failed create leaves the object empty, and a move leaves its
 * source the same way.
 */
#include "platform/append_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "platform/loop.h"

namespace plat {

AppendFile::AppendFile(AppendFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

AppendFile::~AppendFile() { close(); }

int AppendFile::create(const char* path) {
  close();
  const int fd = detail::retryEintr(
      [&] { return ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644); });
  if (fd < 0) return errno;
  fd_ = fd;
  return 0;
}

int AppendFile::append(std::string_view text) {
  if (fd_ < 0) return EBADF;
  while (!text.empty()) {
    const ssize_t n = detail::retryEintr([&] { return ::write(fd_, text.data(), text.size()); });
    if (n < 0) return errno;
    // A write that takes nothing would be retried for ever.
    if (n == 0) return EIO;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

int AppendFile::sync() {
  if (fd_ < 0) return EBADF;
  return detail::retryEintr([&] { return ::fsync(fd_); }) == -1 ? errno : 0;
}

void AppendFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int makeFolder(const char* path) {
  if (::mkdir(path, 0755) == 0) return 0;
  // Saved because stat sets errno too. EEXIST alone does not say what holds the name: a folder
  // counts as success, anything else becomes ENOTDIR.
  const int error = errno;
  struct stat status {};
  if (error == EEXIST && ::stat(path, &status) == 0 && S_ISDIR(status.st_mode)) return 0;
  return error == EEXIST ? ENOTDIR : error;
}

}  // namespace plat
