// Puts one command at a time on the control connection with CR LF, resuming
// after a busy socket, and tells the session when the last byte is out.
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "data/socket_endpoint.h"
#include "output/status_sink.h"
#include "platform/types.h"

constexpr std::size_t CommandBufferSize = 4000;
constexpr std::size_t MaxCommandLength = 3994;  // text + CR LF + NUL fit
constexpr const char* PasswordMask = "********";

// A command ends at CR LF: a text holding either, or a NUL, cannot be sent.
inline bool sendable(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

class CommandSender : public SocketEndpoint {
 public:
  static constexpr std::uint16_t Sending = 1;

  // `status` shows the traffic and `failure` takes a failure; null for none.
  void attach(SessionEvents* events, const plat::CallTarget* owner, plat::Socket socket,
              StatusSink* status = nullptr, Failure* failure = nullptr);
  // 0, and nothing sent, for a text too long or holding CR or LF.
  int sendCommand(const char* text);
  // Commands in one write, where all fit the area; the server answers them
  // in turn. False, and nothing sent, when they do not fit.
  bool sendCommands(std::initializer_list<const char*> commands, int& result);
  int continueSend();

  char commandBuffer[CommandBufferSize] = {};
  StatusSink* status = nullptr;
  std::uint16_t sentCount = 0;
  std::uint16_t commandLength = 0;
  std::uint16_t flags = 0;
};
