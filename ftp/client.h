// The one client object: the run's whole protocol state and, by value, every
// object that talks to the network. All of the client's messages are routed
// through dispatch.
#pragma once
#include <cstddef>
#include <cstdint>

#include "data/data_channel.h"
#include "ftp/command_sender.h"
#include "ftp/host_resolver.h"
#include "ftp/kinds.h"
#include "ftp/reply_reader.h"
#include "platform/types.h"

constexpr const char* SupportAddress = "support@torvane.invalid";

// Why a run stopped, for the one-line reason and the exit status.
enum class StopReason {
  None,              // still running
  Finished,          // end marker written
  MessageShown,      // a message box said why
  ControlClosed,     // the server closed the control connection
  SocketError,       // a notification carried an error
  UnexpectedReply,   // a reply the listing loop cannot go on from
  CommandTooLong,
  Timeout,
  Other,
};

class FtpClient {
 public:
  static constexpr std::uint16_t PortActive = 2;

  int init(plat::Hwnd window, const char* host, const char* userName, const char* passwordText);
  bool ownsMessage(std::uint32_t message) const;
  int dispatch(std::uint32_t message, plat::WParam wParam, plat::LParam lParam);

  int connectControl();
  int controlConnected();

  int handleReply(int code);
  void classifySyst(const char* text);
  void classifyHelp(const char* text);
  int beginListing();

  int sendPort();
  int continueListing(int code);

  // Shows a message box and remembers that the user was told.
  int fail(const char* text);

  std::int32_t transferSignals = 0;
  std::uint32_t msgControlSocket = 0;
  std::uint32_t msgHostLookup = 0;
  std::uint32_t msgDataSocket = 0;
  std::uint32_t msgClient = 0;
  plat::Hwnd window = plat::NullWindow;
  plat::Socket controlSocket = plat::InvalidSocket;
  char user[256] = {};
  char password[256] = {};
  ClientState state = Idle;
  ReplyReader reply;
  CommandSender sender;
  HostResolver resolver;
  DataChannel data;
  ServerKind serverKind = KindUnknown;
  std::int32_t retryCount = 0;
  std::uint16_t flags = 0;

  // Why the run stopped, and for a stop without a message box the one-line
  // reason that the shell prints.
  StopReason stopReason = StopReason::None;
  char stopText[256] = {};
  int stop(StopReason reason, const char* format, ...) __attribute__((format(printf, 3, 4)));

  // Called once a second; ends the run after Config.timeout seconds in which
  // no byte moved on either connection.
  int timerTick();
  int idleSeconds = 0;

  // Directories the inventory lacks: refused by the server (550, or a
  // listing that says it cannot be read), and given up (425 every time, or
  // a path too long to send).
  // A server may open the data connection at PORT and close it after
  // refusing the LIST; that close belongs to no transfer and must not be
  // taken for the next one's. These count the closes to pass over.
  std::uint32_t closesHandled = 0;
  std::uint32_t staleCloses = 0;
  void dropDataConnection();

  int unreadableDirs = 0;
  int givenUpDirs = 0;
};
