// The client's end of the active-mode data connections: one listener for the
// whole run and the accepted connection, whose lines are read as entries and
// handed to a ListingReceiver.
#pragma once
#include <cstdint>

#include "data/data_line_reader.h"
#include "data/listing_receiver.h"
#include "platform/net_address.h"
#include "platform/types.h"
#include "tree/listing_reader.h"
#include "tree/server_kind.h"

// The data listener takes a free port from here to the top, starting the
// search at a random one.
constexpr std::uint16_t FirstDataPort = 13397;
constexpr int ListenBacklog = 5;
// Posted to the client message when a data connection ends, with the serial
// of the transfer it served in lParam.
constexpr std::uint32_t DataClosedEvent = 5;

class DataChannel {
 public:
  static constexpr std::uint16_t ReceiveArmed = 2;

  int init(plat::Hwnd window, std::uint32_t msgDataSocket, std::uint32_t msgClient,
           ListingReceiver* receiver = nullptr, Failure* failure = nullptr);
  int openListener();
  int socketEvent(plat::WParam wParam, plat::LParam lParam);
  // Refuses every connection waiting at the listener. Called before each
  // PORT: a connection already there was made for an earlier attempt (a
  // server that connects at PORT and gave the listing up) and must never be
  // taken for the next one's data.
  void refuseWaitingConnections();
  int armReceive(ServerKind kind);
  void closeData();
  // The transfer that connections from now on serve; their close carries it.
  void beginTransfer(std::uint32_t serial) { transferSerial = serial; }
  // Reads one listing line and hands its entry, if it is one, to the
  // receiver; a line of no known shape is handed on as not understood.
  void normaliseLine(const char* line);
  // The listing's lines are over: a wrapped name left without its entry is
  // handed on as not understood.
  void finishLines();

  // Only connections from this host are data connections; none set accepts
  // any. Others, and a second one while a connection is
  // open, are closed at once and do not count as a transfer.
  plat::NetAddress expectedPeer;
  // Set when a data socket event accepts a connection or moves bytes; the
  // client's no-progress timeout reads and clears it.
  bool progressed = false;
  std::uint32_t transferSerial = 0;
  ListingReceiver* receiver = nullptr;
  Failure* failure = nullptr;  // takes the failures this channel tells

  std::uint16_t port = 0;
  plat::Socket listenSocket = plat::InvalidSocket;
  plat::Socket dataSocket = plat::InvalidSocket;
  std::uint32_t msgDataSocket = 0;
  std::uint32_t msgClient = 0;
  plat::Hwnd window = plat::NullWindow;
  DataLineReader lineReader;
  ServerKind serverKind = KindUnknown;
  // The listing under way comes from MLSD: its lines are facts and a name.
  bool mlsdListing = false;
  std::uint16_t flags = 0;
  // The lines of the listing under way, which may join two lines into one entry.
  ListingReader reader{KindUnknown};

 private:
  int acceptConnection();
  // A connection was taken by refuseWaitingConnections since the last accept,
  // so one accept notification may find the listener empty.
  bool drainedSinceAccept_ = false;
  void refuseConnection(plat::Socket s, const plat::NetAddress& peer);
  void passUnfinished();
};
