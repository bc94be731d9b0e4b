// A file written from its start by whole appends: created afresh (or
// emptied), every text written to the end in full or not at all reported as
// done. Errors come back as the system's error number for the caller to show.
#pragma once
#include <string_view>

namespace plat {

class AppendFile {
 public:
  AppendFile() = default;
  AppendFile(AppendFile&& other) noexcept;
  AppendFile& operator=(AppendFile&& other) noexcept;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  ~AppendFile();  // closes without a word; a close error cannot be acted on

  // Creates `path` (or empties the file there), mode 0644 less the umask.
  // 0, or the errno of the failed open.
  int create(const char* path);
  // Writes every byte of `text`, continuing after a signal or a short write.
  // 0, or the errno of the write that failed; the bytes before it may be in
  // the file.
  int append(std::string_view text);
  // Puts what was written on the disk (fsync). 0, or the errno.
  int sync();
  bool isOpen() const { return fd_ >= 0; }
  void close();

 private:
  int fd_ = -1;
};

// Makes one folder, mode 0755 less the umask. 0 when it exists afterwards
// (made now or before), otherwise the errno of mkdir.
int makeFolder(const char* path);

}  // namespace plat
