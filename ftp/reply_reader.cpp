// Reply recognition: a reply ends at the first line of four bytes or more
// whose fourth byte is not '-' and whose code is the reply's own. A 150 (or
// 125) is followed by the transfer's final reply without a new command, so
// reading goes on after it.
#include "ftp/reply_reader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "output/error_report.h"
#include "output/trace_log.h"

namespace {

constexpr const char* ReplyTooLong = "Reply from server too long: more than 9999 bytes";

bool consumedAfterLine(unsigned char byte) { return (byte >= 1 && byte <= 31) || byte >= 128; }

bool opensTransfer(int code) { return code == 150 || code == 125; }

void upperCase(char* text, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] >= 'a' && text[i] <= 'z') text[i] = static_cast<char>(text[i] - 'a' + 'A');
  }
}

}  // namespace

void ReplyReader::attach(SessionEvents* toEvents, const plat::CallTarget* toOwner, plat::Socket socket,
                         StatusSink* onStatus, Failure* onFailure) {
  attachEndpoint(toEvents, toOwner, socket, onFailure);
  status = onStatus;
  flags &= static_cast<std::uint16_t>(~ReplyPending);
}

int ReplyReader::beginReply() {
  recvLength = 0;
  replyTextLength = 0;
  replyCode = 0;
  flags |= ReplyPending;
  afterLineEnd = false;
  // Both areas are read only up to the NUL written behind their text.
  replyText[0] = '\0';
  recvBuffer[0] = '\0';
  return readAvailable();
}

int ReplyReader::nextReply() {
  // The last reply's final line still opens the area; what follows it (and
  // the control bytes its line end brought) is the start of this reply.
  std::size_t next = recvLength;
  if (const void* found = std::memchr(recvBuffer, '\n', recvLength)) {
    next = static_cast<std::size_t>(static_cast<const char*>(found) - recvBuffer) + 1;
    while (next < recvLength && consumedAfterLine(static_cast<unsigned char>(recvBuffer[next]))) ++next;
    afterLineEnd = next == recvLength;
  }
  std::memmove(recvBuffer, recvBuffer + next, recvLength - next);
  recvLength = static_cast<std::uint16_t>(recvLength - next);
  recvBuffer[recvLength] = '\0';
  std::memcpy(replyText, recvBuffer, recvLength + 1u);
  upperCase(replyText, recvLength);
  replyTextLength = recvLength;
  replyCode = 0;
  flags |= ReplyPending;
  if (recvLength > 0 && parseLines()) return 1;
  return readAvailable();
}

int ReplyReader::readAvailable() {
  while (flags & ReplyPending) {
    const std::size_t room = ReplyAreaSize - 1 - recvLength;
    if (room == 0) {
      // One line fills the whole area: no reply can be recognised in it.
      return reportError(ReplyTooLong, failure);
    }
    std::size_t count = 0;
    switch (receiveSome(recvBuffer + recvLength, room, count)) {
      case Io::WouldBlock: return 1;
      case Io::Failed: return 0;
      case Io::PeerClosed:
        tracef(TraceSockets, "[%.4hx] Closing for recv 0", static_cast<unsigned short>(sock));
        tellControlClosed();
        return 1;
      case Io::Moved: break;
    }
    if (replyTextLength + count > ReplyAreaSize - 1) return reportError(ReplyTooLong, failure);
    std::memcpy(replyText + replyTextLength, recvBuffer + recvLength, count);
    // Upper-casing is idempotent, so converting the new bytes gives the same
    // text as converting the whole reply again.
    upperCase(replyText + replyTextLength, count);
    replyTextLength = static_cast<std::uint16_t>(replyTextLength + count);
    replyText[replyTextLength] = '\0';
    recvLength = static_cast<std::uint16_t>(recvLength + count);
    recvBuffer[recvLength] = '\0';
    if (parseLines()) return 1;
    // The socket gave less than there was room for, so it holds nothing now
    // (the rest of a 150's transfer comes later): the next bytes are told
    // as they come, and a receive now would only find none.
    if (tls == nullptr && count < room) return 1;
  }
  return 1;
}

int ReplyReader::parseLines() {
  if (afterLineEnd) {
    // A line end cut between receives: what follows it is skipped as if both
    // had come in one piece.
    std::size_t skip = 0;
    while (skip < recvLength && consumedAfterLine(static_cast<unsigned char>(recvBuffer[skip]))) ++skip;
    afterLineEnd = skip == recvLength;
    std::memmove(recvBuffer, recvBuffer + skip, recvLength - skip);
    recvLength = static_cast<std::uint16_t>(recvLength - skip);
    recvBuffer[recvLength] = '\0';
  }
  for (;;) {
    const void* found = std::memchr(recvBuffer, '\n', recvLength);
    if (found == nullptr) return 0;
    const std::size_t lineLength = static_cast<std::size_t>(static_cast<const char*>(found) - recvBuffer) + 1;
    std::size_t next = lineLength;
    while (next < recvLength && consumedAfterLine(static_cast<unsigned char>(recvBuffer[next]))) ++next;

    if (traceOn(TraceProtocol)) traceLine(recvBuffer);

    std::size_t wordsLength = lineLength - 1;
    if (wordsLength > 0 && recvBuffer[wordsLength - 1] == '\r') --wordsLength;
    const std::string words(recvBuffer, wordsLength);
    if (lineLength >= 4) {
      if (recvBuffer[3] != '-') flags &= static_cast<std::uint16_t>(~ReplyPending);
      recvBuffer[3] = '\0';
      if (replyCode == 0) {
        replyCode = std::atoi(recvBuffer);
      } else {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%d", replyCode);
        if (replyCode < 100 || std::memcmp(digits, recvBuffer, 3) != 0) flags |= ReplyPending;
      }
    }

    if (!(flags & ReplyPending)) {
      lastLine = words;
      if (status != nullptr) status->showReply(recvBuffer);
      tellReply(replyCode & 0xFFFF);
      if (!opensTransfer(replyCode)) return 1;
      replyCode = 0;
      flags |= ReplyPending;
    }

    if (traceOn(TraceBuffers)) {
      tracef(TraceBuffers, "First: %.4hx, Second: %.4hx, tot: %.4hx",
             static_cast<unsigned short>(reinterpret_cast<std::uintptr_t>(recvBuffer)),
             static_cast<unsigned short>(reinterpret_cast<std::uintptr_t>(recvBuffer + next)),
             static_cast<unsigned short>(recvLength));
    }
    afterLineEnd = next == recvLength;
    std::memmove(recvBuffer, recvBuffer + next, recvLength - next);
    recvLength = static_cast<std::uint16_t>(recvLength - next);
    recvBuffer[recvLength] = '\0';
  }
}
