// Handles shared by the whole platform layer: sockets, lookups, and the
// windows and message words of the status panel's window. Above platform/
// only the status panel speaks of windows; everything else is told by typed
// calls (socket_notify.h, lookup.h, timer.h), and nothing above sees libuv.
#pragma once
#include <cstdint>

namespace plat {

using Hwnd = std::uint32_t;          // window handle; 0 is "no window"
using WParam = std::uintptr_t;
using LParam = std::intptr_t;
using LResult = std::intptr_t;
using Socket = int;                  // a file descriptor
using TaskHandle = std::uint32_t;    // asynchronous lookup; 0 is "none"

constexpr Hwnd NullWindow = 0;
constexpr Socket InvalidSocket = -1;
constexpr int SocketError = -1;

// The layer's own message numbers. Registered messages start above all of them.
enum : std::uint32_t {
  WmNull = 0x0000,
  WmCreate = 0x0001,
  WmDestroy = 0x0002,
  WmClose = 0x0010,
  WmQuit = 0x0012,
  WmTimer = 0x0113,
  WmUser = 0x0400,
};
constexpr std::uint32_t FirstRegisteredMessage = 0xC000;
constexpr std::uint32_t LastRegisteredMessage = 0xFFFF;

// Socket event codes: the numbers the trace shows for each event.
enum : long {
  FdRead = 1,
  FdWrite = 2,
  FdOob = 4,
  FdAccept = 8,
  FdConnect = 16,
  FdClose = 32,
};

constexpr LParam makeSelectLParam(unsigned code, unsigned error) {
  return static_cast<LParam>(((error & 0xFFFFu) << 16) | (code & 0xFFFFu));
}
constexpr unsigned selectEvent(LParam l) { return static_cast<unsigned>(l) & 0xFFFFu; }
constexpr unsigned selectError(LParam l) { return (static_cast<unsigned>(l) >> 16) & 0xFFFFu; }

}  // namespace plat
