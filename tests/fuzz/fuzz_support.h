// What every fuzz target shares: a scratch folder and harmless settings, a
// window with a queue that is emptied without ever blocking, a socket pair
// whose far end plays the server, and the rule that cuts an input into the
// pieces the server sends.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/types.h"
#include "platform/deferred_calls.h"
#include "platform/window.h"
#include "support/unique_fd.h"

namespace fuzz {

// An input broke a contract: names it and aborts, so libFuzzer keeps it.
[[noreturn]] void fail(const char* what);
inline void check(bool ok, const char* what) {
  if (!ok) fail(what);
}

// One folder per process under $TMPDIR, removed at a normal exit.
const std::string& scratchDir();

// Zeroed settings, with the trace (when `traceFlags` is not 0) going to a
// small file in the scratch folder that is started afresh as it fills, so
// the trace code runs without the disk filling up.
void resetConfig(int traceFlags);

// A top-level window of class `className` with `proc`, created once per
// process; later calls give the same window.
plat::Hwnd windowOf(const char* className, plat::WindowProc proc);

// Dispatches everything queued, including what the handlers post, using a
// marker posted behind it so this never waits for the event loop; fails
// when the messages never stop.
void drainQueue(plat::Hwnd window);

// A connected AF_UNIX stream pair: the near end, non-blocking, is read by
// the unit under test; the far end is written as the server would.
class SocketPair {
 public:
  SocketPair();
  int nearEnd() const { return near_.get(); }
  // The unit took the near end over and closes it itself.
  void releaseNear() { near_.release(); }
  // Writes what fits without blocking; the bytes written.
  std::size_t send(std::string_view bytes);
  // Bytes written that the near end has not read yet.
  std::size_t unread() const;
  // The server closes its end: the unit reads the end of the stream.
  void closeFar() { far_.reset(); }

 private:
  fixture::UniqueFd near_;
  fixture::UniqueFd far_;
};

// One control byte of an input gives the next piece's length: 1 to 64
// bytes, or 128 times that when PieceLong is set, so a few bytes reach the
// 10000-byte areas. PieceAction is left to each target.
constexpr std::uint8_t PieceAction = 0x80;
constexpr std::uint8_t PieceLong = 0x40;
constexpr std::size_t pieceLength(std::uint8_t control) {
  const std::size_t base = (control & 0x3Fu) + 1u;
  return (control & PieceLong) != 0 ? base * 128u : base;
}

}  // namespace fuzz
