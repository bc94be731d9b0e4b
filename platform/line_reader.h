// Reads a text file a line at a time through a fixed buffer, so a file of
// any size costs the buffer and its longest line, never the whole file: what
// compares two reports of hundreds of thousands of lines reads them so.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace plat {

class LineReader {
 public:
  static constexpr std::size_t BufferSize = 64 * 1024;

  // 0 or the system's error number (ENOENT for a missing file).
  int open(const std::string& path);
  // The next line without its LF (and the CR before it); false at the end
  // of the file or after a read error, which error() then tells.
  bool next(std::string_view& line);
  int error() const { return error_; }

 private:
  bool fill();

  File file_;
  std::string buffer_;
  std::size_t start_ = 0;  // the unread part of buffer_ begins here
  bool ended_ = false;
  int error_ = 0;
};

}  // namespace plat
