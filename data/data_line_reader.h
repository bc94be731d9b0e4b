// Cuts one data connection into lines at each line feed and hands every
// complete line over synchronously (DataLineArrived), so the receiver has
// dealt with it before the next one is looked for.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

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

  void attach(plat::Hwnd window, plat::Socket socket, std::uint32_t message, Failure* failure = nullptr);
  // The connection has ended: bytes held after the last line feed are the
  // last line. Called for an end the platform told as well as one met in a
  // receive, which may come in two notifications.
  void takeUnfinishedLine();
  int beginData();
  int readAvailable();

  // The line handed over last: a NUL inside it is one of its bytes, so it
  // is read with its length, never up to its first NUL.
  char lineText[DataAreaSize] = {};
  std::size_t lineLength = 0;
  std::string_view line() const { return {lineText, lineLength}; }
  char recvBuffer[DataAreaSize] = {};
  std::uint16_t recvLength = 0;
  std::uint16_t flags = 0;
  // A line that could not fit is being dropped up to its line feed. NUL is an
  // ordinary byte, in looking for line feeds and in the line handed over.
  bool discarding = false;

 private:
  int splitLines();
  // Copies a line into lineText and tells the window it is there.
  void handOver(const char* line, std::size_t length);
};
