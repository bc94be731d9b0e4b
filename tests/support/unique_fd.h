// A move-only owner of one file descriptor for the test fixtures: the
// descriptor is closed exactly once, when the owner goes, so no early return
// in a fixture can leak a socket or a pipe.
#pragma once
#include <unistd.h>

#include <utility>

namespace fixture {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);  // a failed close leaves nothing to retry on Linux
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

}  // namespace fixture
