// Turns the control connection's byte stream into complete replies, one
// at a time, and tells the session each reply's code.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "data/socket_endpoint.h"
#include "output/status_sink.h"
#include "platform/types.h"

constexpr std::size_t ReplyAreaSize = 10000;

class ReplyReader : public SocketEndpoint {
 public:
  static constexpr std::uint16_t ReplyPending = 1;

  // `status` shows the traffic and `failure` takes a failure; null for none.
  void attach(SessionEvents* events, const plat::CallTarget* owner, plat::Socket socket,
              StatusSink* status = nullptr, Failure* failure = nullptr);
  int beginReply();
  // The reply to a command sent together with the last one: whatever came
  // behind the last reply is read first, then the socket.
  int nextReply();
  int readAvailable();

  char replyText[ReplyAreaSize] = {};  // upper case, every byte since beginReply
  // The last reply's final line as the server sent it, without its line end:
  // the server's own words for a refusal.
  std::string lastLine;
  char recvBuffer[ReplyAreaSize] = {};
  StatusSink* status = nullptr;
  std::uint16_t replyTextLength = 0;
  std::uint16_t recvLength = 0;
  std::int32_t replyCode = 0;
  std::uint16_t flags = 0;
  // The bytes held ended right after a line end, so control bytes that open
  // the next receive still belong to that line end.
  bool afterLineEnd = false;

 private:
  int parseLines();
};
