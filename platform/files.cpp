#include "platform/files.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <vector>

#include "platform/loop.h"
#include "platform/this_process.h"

namespace plat {
namespace {

ssize_t systemWrite(int fd, const void* bytes, std::size_t size) { return ::write(fd, bytes, size); }
int systemFsync(int fd) { return ::fsync(fd); }
int systemRename(const char* from, const char* to) { return ::rename(from, to); }

// The seam; only ScopedFileCalls changes it.
FileCalls& calls() {
  static FileCalls current = systemFileCalls();
  return current;
}

// 0, or errno of a failed call that returned -1.
int resultOf(long long result) { return result == -1 ? errno : 0; }

// Cuts at the last slash: "out/a.txt" gives "out", "a.txt" gives "." and "/a.txt" gives "/", where
// the plain cut would leave an empty path that cannot be opened.
std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string nameIn(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file `path` opened relative to its folder, neither followed if a link:
// the folder is the run's own, checked at the start, and what stands in it
// under the file's name is the file or nothing. -1 with errno set on failure.
int openInFolder(const std::string& path, int flags, mode_t mode) {
  const File folder(detail::retryEintr(
      [&] { return ::open(folderOf(path).c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
  if (!folder.isOpen()) return -1;
  const std::string name = nameIn(path);
  return detail::retryEintr(
      [&] { return ::openat(folder.get(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode); });
}

// A group that only its owner is in: the user's own private group, as
// Debian makes one for each user.
bool privateGroupOf(unsigned owner, unsigned group) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
  passwd user{};
  passwd* foundUser = nullptr;
  if (::getpwuid_r(owner, &user, buffer.data(), buffer.size(), &foundUser) != 0 || foundUser == nullptr) return false;
  if (user.pw_gid != group) return false;
  const std::string ownerName = user.pw_name;
  size = ::sysconf(_SC_GETGR_R_SIZE_MAX);
  std::vector<char> groupBuffer(static_cast<std::size_t>(size > 0 ? size : 16384));
  ::group entry{};
  ::group* foundGroup = nullptr;
  if (::getgrgid_r(group, &entry, groupBuffer.data(), groupBuffer.size(), &foundGroup) != 0 || foundGroup == nullptr)
    return false;
  for (char** member = entry.gr_mem; member != nullptr && *member != nullptr; ++member) {
    if (ownerName != *member) return false;
  }
  return true;
}

}  // namespace

int folderFacts(const std::string& path, bool followLink, FolderFacts& out) {
  out = FolderFacts{};
  struct stat info {};
  const int result = detail::retryEintr(
      [&] { return followLink ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info); });
  if (result == -1) return errno;
  out.link = S_ISLNK(info.st_mode);
  out.owner = info.st_uid;
  out.sticky = (info.st_mode & S_ISVTX) != 0;
  out.writableByOthers = (info.st_mode & S_IWOTH) != 0 ||
                         ((info.st_mode & S_IWGRP) != 0 && !privateGroupOf(info.st_uid, info.st_gid));
  return 0;
}

unsigned effectiveUser() { return ::geteuid(); }

int isSymbolicLink(const std::string& path, bool& link) {
  link = false;
  struct stat info {};
  if (detail::retryEintr([&] { return ::lstat(path.c_str(), &info); }) == -1) return errno == ENOENT ? 0 : errno;
  link = S_ISLNK(info.st_mode);
  return 0;
}

std::string errorText(int error) {
  char buffer[256];
  // The GNU strerror_r returns its text, which need not be in the buffer.
  return ::strerror_r(error, buffer, sizeof buffer);
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.release();
  }
  return *this;
}

int File::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void File::close() {
  // Not retried: after EINTR the descriptor is gone on Linux.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

FileCalls systemFileCalls() { return FileCalls{systemWrite, systemFsync, systemRename}; }

// The old table is copied before the new one goes in, so nested objects must end in reverse order
// for the first table to come back.
ScopedFileCalls::ScopedFileCalls(const FileCalls& replacement) : saved_(calls()) { calls() = replacement; }
ScopedFileCalls::~ScopedFileCalls() { calls() = saved_; }

int pathKind(const std::string& path, PathKind& kind) {
  struct stat info {};
  if (detail::retryEintr([&] { return ::stat(path.c_str(), &info); }) == -1) {
    const int error = errno;
    // Any failure sets Missing, so the kind means something only when the answer is 0.
    kind = PathKind::Missing;
    return error == ENOENT ? 0 : error;
  }
  if (S_ISDIR(info.st_mode)) kind = PathKind::Directory;
  else if (S_ISREG(info.st_mode)) kind = PathKind::Regular;
  else kind = PathKind::Other;
  return 0;
}

int checkWritableFolder(const std::string& path) {
  return resultOf(detail::retryEintr([&] { return ::access(path.c_str(), W_OK | X_OK); }));
}

// A folder that already exists is EEXIST here, unlike the const char* overload, which answers 0
// for it; a string literal picks that overload when both are declared.
int makeFolder(const std::string& path) {
  return resultOf(detail::retryEintr([&] { return ::mkdir(path.c_str(), 0755); }));
}

int openForAppend(const std::string& path, bool fresh, File& out) {
  int flags = O_WRONLY | O_APPEND | O_NONBLOCK;
  if (fresh) flags |= O_CREAT | O_TRUNC;
  const int fd = openInFolder(path, flags, 0644);
  if (fd == -1) return errno;
  out = File(fd);
  return 0;
}

int openLockFile(const std::string& path, File& out) {
  const int fd = openInFolder(path, O_RDWR | O_CREAT, 0644);
  if (fd == -1) return errno;
  out = File(fd);
  return 0;
}

// flock belongs to the opened file, not to the process: a second open of the same path in this
// process is refused as well.
int lockWithoutWaiting(const File& file) {
  return resultOf(detail::retryEintr([&] { return ::flock(file.get(), LOCK_EX | LOCK_NB); }));
}

int writeWhole(const File& file, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = detail::retryEintr([&] { return calls().write(file.get(), bytes.data(), bytes.size()); });
    if (n < 0) return errno;
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

int syncFile(const File& file) {
  return resultOf(detail::retryEintr([&] { return calls().fsync(file.get()); }));
}

int renamePath(const std::string& from, const std::string& to) {
  return resultOf(detail::retryEintr([&] { return calls().rename(from.c_str(), to.c_str()); }));
}

std::string absolutePath(const std::string& path) {
  if (path.empty() || path.front() == '/') return path;
  std::string folder(PATH_MAX, '\0');
  if (::getcwd(folder.data(), folder.size()) == nullptr) return path;
  folder.resize(std::strlen(folder.c_str()));
  std::string_view rest = path;
  while (rest.starts_with("./")) rest.remove_prefix(2);
  return folder + (folder.ends_with('/') ? "" : "/") + std::string(rest);
}

int removePath(const std::string& path) {
  return resultOf(detail::retryEintr([&] { return ::unlink(path.c_str()); }));
}

int readWholeFile(const std::string& path, std::string& out) {
  out.clear();
  File file(detail::retryEintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); }));
  if (!file.isOpen()) return errno == ENOENT ? 0 : errno;
  char chunk[65536];
  for (;;) {
    const ssize_t n = detail::retryEintr([&] { return ::read(file.get(), chunk, sizeof chunk); });
    // The bytes read before the failure stay in `out`.
    if (n < 0) return errno;
    if (n == 0) return 0;
    out.append(chunk, static_cast<std::size_t>(n));
  }
}

int readFileTail(const std::string& path, std::size_t size, std::string& out) {
  out.clear();
  File file(detail::retryEintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); }));
  if (!file.isOpen()) return errno == ENOENT ? 0 : errno;
  struct stat st {};
  if (detail::retryEintr([&] { return ::fstat(file.get(), &st); }) == -1) return errno;
  if (!S_ISREG(st.st_mode)) return 0;
  const off_t start = st.st_size > static_cast<off_t>(size) ? st.st_size - static_cast<off_t>(size) : 0;
  out.resize(static_cast<std::size_t>(st.st_size - start));
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = detail::retryEintr(
        [&] { return ::pread(file.get(), out.data() + got, out.size() - got, start + static_cast<off_t>(got)); });
    if (n < 0) return errno;
    if (n == 0) break;  // cut shorter meanwhile
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return 0;
}

int truncateFile(const File& file, off_t size) {
  return resultOf(detail::retryEintr([&] { return ::ftruncate(file.get(), size); }));
}

int openTemporary(const std::string& folder, File& out) {
  int fd = detail::retryEintr([&] { return ::open(folder.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600); });
  if (fd == -1 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // A file system without unnamed files: a named one, unlinked at once.
    std::string name = folder + "/.torvane-XXXXXX";
    fd = detail::retryEintr([&] { return ::mkostemp(name.data(), O_CLOEXEC); });
    if (fd == -1) return errno;
    if (::unlink(name.c_str()) == -1) {
      const int error = errno;
      ::close(fd);
      return error;
    }
  }
  if (fd == -1) return errno;
  out = File(fd);
  return 0;
}

int readAt(const File& file, off_t offset, std::size_t size, std::string& out) {
  const std::size_t start = out.size();
  out.resize(start + size);
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = detail::retryEintr(
        [&] { return ::pread(file.get(), out.data() + start + got, size - got, offset + static_cast<off_t>(got)); });
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      out.resize(start);
      return error;
    }
    got += static_cast<std::size_t>(n);
  }
  return 0;
}

int sameFile(const File& file, const std::string& path, bool& same) {
  struct stat opened {};
  struct stat named {};
  same = false;
  if (detail::retryEintr([&] { return ::fstat(file.get(), &opened); }) == -1) return errno;
  if (detail::retryEintr([&] { return ::stat(path.c_str(), &named); }) == -1) return errno;
  // Inode numbers repeat across devices, so both must match.
  same = opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
  return 0;
}

int replaceFileWhole(const std::string& path, std::string_view bytes, std::string_view killPointName) {
  // One run holds the report's lock, so one fixed name beside the file is
  // enough; a temporary left by a killed run is removed, and the new one
  // made afresh (O_EXCL), so nothing in its place is ever written through.
  const std::string temporary = path + ".tmp";
  if (const int error = removePath(temporary); error != 0 && error != ENOENT) return error;
  File file(openInFolder(temporary, O_WRONLY | O_CREAT | O_EXCL, 0644));
  if (!file.isOpen()) return errno;
  int error = writeWhole(file, bytes);
  if (error == 0) error = syncFile(file);
  file.close();
  if (error == 0 && !killPointName.empty()) killPoint(killPointName);
  if (error == 0) error = renamePath(temporary, path);
  if (error != 0) {
    (void)removePath(temporary);
    return error;
  }
  // The rename itself lasts only once the folder is on disk.
  File folder(detail::retryEintr([&] { return ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!folder.isOpen()) return errno;
  return syncFile(folder);
}

}  // namespace plat
