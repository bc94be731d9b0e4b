// Puts one command at a time on the control connection with CR LF, resuming
// after a busy socket, and posts EvCommandSent when the last byte is out.
#pragma once
#include <cstddef>
#include <cstdint>

#include "output/status_sink.h"
#include "platform/types.h"

constexpr std::size_t CommandBufferSize = 4000;
constexpr std::size_t MaxCommandLength = 3994;  // text + CR LF + NUL fit
constexpr const char* PasswordMask = "********";

class CommandSender {
 public:
  static constexpr std::uint16_t Sending = 1;

  // `status` shows the traffic; null shows nothing.
  void attach(plat::Hwnd window, plat::Socket socket, std::uint32_t message, StatusSink* status = nullptr);
  int sendCommand(const char* text);
  int continueSend();

  char commandBuffer[CommandBufferSize] = {};
  plat::Socket sock = plat::InvalidSocket;
  plat::Hwnd window = plat::NullWindow;
  std::uint32_t message = 0;
  StatusSink* status = nullptr;
  std::uint16_t sentCount = 0;
  std::uint16_t commandLength = 0;
  std::uint16_t flags = 0;
  bool progressed = false;  // bytes went out since the client last looked
};
