// The file-system calls of the output files (the report, its lock and its
// previous generation, the run summary). Each retries EINTR and answers with
// the system's error number, so the caller can name the path and the reason;
// write, fsync and rename go through one seam so that a test can make them
// fail or fall short without filling a disk.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace plat {

// The system's words for an error number.
std::string errorText(int error);

// A move-only owned descriptor; closing never throws and never reports.
class File {
 public:
  File() = default;
  explicit File(int fd) : fd_(fd) {}
  File(File&& other) noexcept : fd_(other.release()) {}
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { close(); }

  int get() const { return fd_; }
  bool isOpen() const { return fd_ >= 0; }
  int release();
  void close();

 private:
  int fd_ = -1;
};

// The calls a test may replace; each behaves as the system call of its name.
struct FileCalls {
  ssize_t (*write)(int fd, const void* bytes, std::size_t size);
  int (*fsync)(int fd);
  int (*rename)(const char* from, const char* to);
};
FileCalls systemFileCalls();

// For tests only: the given calls are used until the object goes away.
class ScopedFileCalls {
 public:
  explicit ScopedFileCalls(const FileCalls& calls);
  ~ScopedFileCalls();
  ScopedFileCalls(const ScopedFileCalls&) = delete;
  ScopedFileCalls& operator=(const ScopedFileCalls&) = delete;

 private:
  FileCalls saved_;
};

enum class PathKind { Missing, Directory, Regular, Other };

// `path` from the root: a relative one is joined to the working folder (its
// leading "./" dropped), so that a reader elsewhere finds the file. Links
// are not resolved; `path` unchanged when the folder cannot be known.
std::string absolutePath(const std::string& path);

// Every function below answers 0 or the system's error number.

// What a folder that the run's files go in is, for the caller to decide
// whether another local user could put a link where one of them goes.
struct FolderFacts {
  bool link = false;  // the path itself is a symbolic link (when not followed)
  unsigned owner = 0;  // its user id
  // Others may make and replace names in it, or a group does whose members
  // are not just its owner (a user's own private group is no other user).
  bool writableByOthers = false;
  bool sticky = false;  // only a name's owner may remove or replace it
};
int folderFacts(const std::string& path, bool followLink, FolderFacts& out);
// The user id the process acts as.
unsigned effectiveUser();
// Whether the path itself is a symbolic link; a missing path is none.
int isSymbolicLink(const std::string& path, bool& link);

// The files below are opened relative to their folder, with O_NOFOLLOW for
// the folder and the file alike: a link in the place of either is refused
// (ELOOP), never written through.

// What the path names, following links; a missing path is no error.
int pathKind(const std::string& path, PathKind& kind);
// Whether files can be made in the folder (write and search permission).
int checkWritableFolder(const std::string& path);
int makeFolder(const std::string& path);
// Opens for writing at the end: `fresh` creates or empties the file, else
// the file must exist. Never blocks on a FIFO.
int openForAppend(const std::string& path, bool fresh, File& out);
// Opens or creates a lock file.
int openLockFile(const std::string& path, File& out);
// Takes the file's exclusive lock without waiting: EWOULDBLOCK when another
// process holds it. The lock ends with the File.
int lockWithoutWaiting(const File& file);
// Writes every byte, finishing short writes; a write that moves nothing is EIO.
int writeWhole(const File& file, std::string_view bytes);
int syncFile(const File& file);
int renamePath(const std::string& from, const std::string& to);
int removePath(const std::string& path);
// The whole file into `out`; a missing file is empty, no error.
int readWholeFile(const std::string& path, std::string& out);
// At most the last `size` bytes of the file into `out`; a missing file is
// empty, no error.
int readFileTail(const std::string& path, std::size_t size, std::string& out);
int truncateFile(const File& file, off_t size);
// A file without a name in `folder`, for reading and writing scratch data:
// it goes with its descriptor, so a killed run leaves nothing behind.
int openTemporary(const std::string& folder, File& out);
// Appends `size` bytes of the file from `offset` to `out`; EIO when the
// file ends before them.
int readAt(const File& file, off_t offset, std::size_t size, std::string& out);

// Which file an open descriptor and a path name, to see a report that was
// removed (ENOENT) or replaced (`same` false).
int sameFile(const File& file, const std::string& path, bool& same);

// Replaces `path` with `bytes` as a whole: a reader sees the old file or the
// new one, never a part (written beside it, synced, renamed over it).
// `killPointName`, when given, is the test's kill point (this_process.h)
// between the synced temporary file and the rename.
int replaceFileWhole(const std::string& path, std::string_view bytes, std::string_view killPointName = {});

}  // namespace plat
