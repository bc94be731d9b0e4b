// Cuts one data connection into lines at each line feed and hands every
// complete line over synchronously (DataLineArrived), so the receiver has
// dealt with it before the next one is looked for.
#pragma once
#include <cstddef>
#include <cstdint>

#include "data/socket_endpoint.h"
#include "platform/types.h"

// Pseudo-events on the data message. DataLineArrived shares FD_CONNECT's
// value, which neither a listening nor an accepted socket reports;
// DataPeerClosed is FD_CLOSE's value and is handled exactly like it.
enum DataEvent : unsigned {
  DataLineArrived = 16,
  DataPeerClosed = 32,
};
constexpr plat::LParam DataLineArrivedCode = plat::makeSelectLParam(DataLineArrived, 0);
constexpr plat::LParam DataPeerClosedCode = plat::makeSelectLParam(DataPeerClosed, 0);

// Both areas; a held line is at most DataAreaSize - 1 bytes and its NUL.
constexpr std::size_t DataAreaSize = 10000;

class DataLineReader : public SocketEndpoint {
 public:
  static constexpr std::uint16_t Reading = 1;
  static constexpr std::uint16_t EndTraced = 2;

  void attach(plat::Hwnd window, plat::Socket socket, std::uint32_t message, Failure* failure = nullptr);
  // The connection has ended: bytes held after the last line feed are the
  // last line. Called for an end the platform told as well as one met in a
  // receive, which may come in two notifications.
  void takeUnfinishedLine();
  // Traces the end of the connection once, whether a receive met it or the
  // platform told it first.
  void traceEnd();
  int beginData();
  int readAvailable();

  char lineText[DataAreaSize] = {};
  char recvBuffer[DataAreaSize] = {};
  std::uint16_t recvLength = 0;
  std::uint16_t flags = 0;
  // A line that could not fit is being dropped up to its line feed. NUL is an
  // ordinary byte when looking for line feeds; the receiver sees the line
  // only up to it.
  bool discarding = false;

 private:
  int splitLines();
  // Copies a line into lineText and tells the window it is there.
  void handOver(const char* line, std::size_t length);
};
