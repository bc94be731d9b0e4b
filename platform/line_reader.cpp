#include "platform/line_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/loop.h"

namespace plat {

int LineReader::open(const std::string& path) {
  file_ = File(detail::retryEintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
  buffer_.clear();
  start_ = 0;
  ended_ = false;
  error_ = file_.isOpen() ? 0 : errno;
  return error_;
}

// Moves the unread part to the front and reads more behind it.
bool LineReader::fill() {
  if (ended_ || !file_.isOpen()) return false;
  buffer_.erase(0, start_);
  start_ = 0;
  const std::size_t kept = buffer_.size();
  buffer_.resize(kept + BufferSize);
  const ssize_t n = detail::retryEintr([&] { return ::read(file_.get(), buffer_.data() + kept, BufferSize); });
  if (n < 0) error_ = errno;
  buffer_.resize(kept + (n > 0 ? static_cast<std::size_t>(n) : 0));
  if (n <= 0) ended_ = true;
  return n > 0;
}

bool LineReader::next(std::string_view& line) {
  for (;;) {
    const std::size_t end = buffer_.find('\n', start_);
    if (end != std::string::npos) {
      std::size_t length = end - start_;
      if (length > 0 && buffer_[end - 1] == '\r') --length;
      line = std::string_view(buffer_).substr(start_, length);
      start_ = end + 1;
      return true;
    }
    if (!fill()) break;
  }
  if (error_ != 0 || start_ >= buffer_.size()) return false;
  // A last line without its LF.
  line = std::string_view(buffer_).substr(start_);
  start_ = buffer_.size();
  return true;
}

}  // namespace plat
