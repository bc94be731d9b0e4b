// Cuts one data connection into lines at each line feed and hands every
// complete line at once to its LineSink (the data channel), so the line has
// been dealt with before the next one is looked for.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "data/socket_endpoint.h"
#include "platform/socket_notify.h"
#include "platform/types.h"

// Takes each line as it is cut, without its line feed, with its length: a
// NUL inside it is one of its bytes.
class LineSink {
 public:
  virtual void lineArrived(std::string_view line) = 0;
  // A full area of a line too long to hold was dropped (once more for each
  // area's worth of it): counted as a line, so that a line that never ends
  // meets the listing's line limit as endless lines do.
  virtual void lineDropped() {}

 protected:
  ~LineSink() = default;
};

// Both areas; a held line is at most DataAreaSize - 1 bytes and its NUL.
constexpr std::size_t DataAreaSize = 10000;

class DataLineReader : public SocketEndpoint {
 public:
  static constexpr std::uint16_t Reading = 1;
  static constexpr std::uint16_t EndTraced = 2;

  // The end of the data met in a receive is told to `sockets` as the
  // platform tells a close (socketClosed with 0), later, for `owner`.
  void attach(LineSink* lines, plat::SocketHandler* sockets, const plat::CallTarget* owner, plat::Socket socket,
              Failure* failure = nullptr);
  // The connection has ended: bytes held after the last line feed are the
  // last line. Called for an end the platform told as well as one met in a
  // receive, which may come in two notifications.
  void takeUnfinishedLine();
  // Traces the end of the connection once, whether a receive met it or the
  // platform told it first.
  void traceEnd();
  int beginData();
  int readAvailable();

  // The line handed over last, NUL-terminated for the trace; the sink gets
  // it with its length, since a NUL inside it is one of its bytes.
  char lineText[DataAreaSize] = {};
  char recvBuffer[DataAreaSize] = {};
  std::uint16_t recvLength = 0;
  std::uint16_t flags = 0;
  // A line that could not fit is being dropped up to its line feed. NUL is an
  // ordinary byte, in looking for line feeds and in the line handed over.
  bool discarding = false;

 private:
  int splitLines();
  // Where the line that starts at `start` ends: its line feed, or null when
  // it has not come whole yet.
  char* lineEnd(std::size_t start);
  // Copies a line into lineText and hands it to the sink.
  void handOver(const char* line, std::size_t length);
  LineSink* lines_ = nullptr;
  plat::SocketHandler* sockets_ = nullptr;
};
