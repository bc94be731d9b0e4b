// The client's end of the active-mode data connections: one listener for the
// whole run, the accepted connection, and the tree its lines go into.
#pragma once
#include <netinet/in.h>

#include <cstdint>

#include "data/data_line_reader.h"
#include "ftp/kinds.h"
#include "platform/types.h"
#include "tree/remote_tree.h"

constexpr std::uint16_t FirstDataPort = 13397;
constexpr int ListenBacklog = 5;

class DataChannel {
 public:
  static constexpr std::uint16_t ReceiveArmed = 2;

  int init(plat::Hwnd window, std::uint32_t msgDataSocket, std::uint32_t msgClient);
  int openListener();
  int socketEvent(plat::WParam wParam, plat::LParam lParam);
  int armReceive(ServerKind kind);
  void closeData();
  // Turns one listing line into a tree entry and a report line.
  void normaliseLine(char* line);

  // Only connections from this address are data connections (network
  // order); 0 accepts any. Others, and a second one while a connection is
  // open, are closed at once and do not count as a transfer.
  std::uint32_t expectedPeer = 0;
  // Set when a data socket event accepts a connection or moves bytes; the
  // client's no-progress timeout reads and clears it.
  bool progressed = false;
  // EvDataClosed events posted so far; the client counts those it handled.
  std::uint32_t closesPosted = 0;

  std::uint16_t port = 0;
  RemoteTree tree;
  plat::Socket listenSocket = plat::InvalidSocket;
  plat::Socket dataSocket = plat::InvalidSocket;
  std::uint32_t msgDataSocket = 0;
  std::uint32_t msgClient = 0;
  plat::Hwnd window = plat::NullWindow;
  DataLineReader lineReader;
  ServerKind serverKind = KindUnknown;
  std::uint16_t flags = 0;

 private:
  int acceptConnection();
  void refuseConnection(plat::Socket s, const sockaddr_in& peer);
};
