/*
 * Checks commands, lays them end to end in one buffer and writes them to the control connection.
 * When the socket is busy, Sending stays set and continueSend has to be called again to go on from
 * sentCount. A new batch overwrites the buffer, so the previous one must be out first.
 */
#include "ftp/command_sender.h"

#include <cstring>

#include "output/trace_log.h"

namespace {

constexpr char PassPrefix[] = "PASS ";
constexpr std::size_t PassPrefixLength = sizeof PassPrefix - 1;

}  // namespace

void CommandSender::attach(SessionEvents* toEvents, const plat::CallTarget* toOwner, plat::Socket socket,
                           StatusSink* onStatus, Failure* onFailure) {
  attachEndpoint(toEvents, toOwner, socket, onFailure);
  status = onStatus;
  flags &= static_cast<std::uint16_t>(~Sending);
}

int CommandSender::sendCommand(const char* text) {
  int result = 0;
  // 0 covers both a rejected text and a failed write; 1 means sent or still waiting for the
  // socket.
  return sendCommands({text}, result) ? result : 0;
}

bool CommandSender::sendCommands(std::initializer_list<const char*> commands, int& result) {
  std::size_t total = 0;
  for (const char* text : commands) {
    const std::size_t length = std::strlen(text);
    // A line end inside would send what follows as a command of its own.
    if (length > MaxCommandLength || std::strpbrk(text, "\r\n") != nullptr) return false;
    total += length + 2;
  }
  // The total leaves room for the final NUL: two texts of 1998 characters need 4000 bytes and are
  // refused.
  if (total >= CommandBufferSize) return false;
  std::size_t at = 0;
  for (const char* text : commands) {
    // The password is never shown or traced: a fixed mask stands in for it.
    const bool isPass = std::strncmp(text, PassPrefix, PassPrefixLength) == 0;
    char masked[FormatSize];
    if (isPass) formatText(masked, "%s%s", PassPrefix, PasswordMask);
    if (status != nullptr) {
      status->shiftReply();
      status->showCommand(isPass ? masked : text);
    }
    const std::size_t length = std::strlen(text);
    std::memcpy(commandBuffer + at, text, length);
    // The third byte is the NUL that ends the trace text; the next command overwrites it, and it
    // is never sent.
    std::memcpy(commandBuffer + at + length, "\r\n", 3);
    if (traceOn(TraceProtocol)) {
      if (isPass) std::strncat(masked, "\r\n", sizeof masked - std::strlen(masked) - 1);
      traceLine(isPass ? masked : commandBuffer + at);
    }
    at += length + 2;
  }
  commandLength = static_cast<std::uint16_t>(total);
  flags |= Sending;
  sentCount = 0;
  result = continueSend();
  return true;
}

int CommandSender::continueSend() {
  while (flags & Sending) {
    std::size_t n = 0;
    switch (sendSome(commandBuffer + sentCount, commandLength - sentCount, n)) {
      case Io::WouldBlock: return 1;
      case Io::Failed: return 0;
      case Io::Moved:
      case Io::PeerClosed: break;
    }
    // If 4 of the 6 bytes of "NOOP" and its line end went out, the next write starts at offset 4
    // with 2 left.
    sentCount = static_cast<std::uint16_t>(sentCount + n);
    if (sentCount == commandLength) {
      // Cleared before the session is told, or a command started from that call would lose its
      // flag.
      flags &= static_cast<std::uint16_t>(~Sending);
      tellCommandSent();
      return 1;
    }
  }
  return 1;
}
