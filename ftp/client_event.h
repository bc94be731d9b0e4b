// The events a session posts to itself on its client message: the
// control connection's progress and the data connection's end. Their values
// travel in wParam and appear in trace lines, so they are fixed.
#pragma once
#include <cstdint>

enum ClientEvent : std::uint32_t {
  EvConnect = 1,
  EvReply = 2,
  EvCommandSent = 3,
  EvControlClosed = 4,
  EvDataClosed = 5,     // lParam: the serial of the transfer the connection served
  EvListingDone = 6,
  EvDataConnected = 7,  // lParam: 0, or the error of a passive connect
  EvWorkReady = 8,      // the crawl may have a directory for a waiting session
  EvListingTooLong = 9,  // lParam: the serial of the transfer whose listing passed the limit
};
