// A file that is only ever appended to, opened for a moment and closed
// again, for logs that another reader may look at between two entries. A
// short or failed write is not noticed: a lost line is acceptable, a stalled
// run is not.
#pragma once
#include <string_view>

#include "platform/files.h"

namespace plat {

class LogFile {
 public:
  enum class Open { Existing, Create };

  // Opens `path` for appending: only an existing file, or creating it
  // (write permission for all, the umask decides the rest).
  LogFile(const char* path, Open how);

  bool isOpen() const { return file_.isOpen(); }
  void write(std::string_view bytes);

 private:
  File file_;
};

// The file's size in bytes, or -1 when it cannot be looked at.
long long fileSize(const char* path);
// Removes the file; a failure is not told.
void removeFile(const char* path);

}  // namespace plat
