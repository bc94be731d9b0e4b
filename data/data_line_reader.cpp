#include "data/data_line_reader.h"

#include <cstring>

#include "output/trace_log.h"

namespace {

// One byte of recvBuffer always stays free for the NUL that follows the data.
constexpr std::size_t MaxHeld = DataAreaSize - 1;

// Low 16 bits of a descriptor, the way socket handles appear in trace lines.
unsigned short handleBits(plat::Socket s) { return static_cast<unsigned short>(s); }

}  // namespace

void DataLineReader::attach(LineSink* lines, plat::SocketHandler* sockets, const plat::CallTarget* toOwner,
                            plat::Socket socket, Failure* toFailure) {
  attachEndpoint(nullptr, toOwner, socket, toFailure);
  lines_ = lines;
  sockets_ = sockets;
  flags &= static_cast<std::uint16_t>(~(Reading | EndTraced));
}

int DataLineReader::beginData() {
  recvLength = 0;
  discarding = false;
  flags |= Reading;
  // Both areas are read only up to the NUL written behind their text.
  lineText[0] = '\0';
  recvBuffer[0] = '\0';
  return readAvailable();
}

int DataLineReader::readAvailable() {
  while ((flags & Reading) != 0) {
    // splitLines leaves the area full only when it holds no line feed at all;
    // that line cannot fit, so it is dropped up to its line feed. Receiving
    // zero bytes here would look like the end of the data.
    if (recvLength >= MaxHeld) {
      if (!discarding) tracef(TraceBasic, "Listing line too long, dropped");
      recvLength = 0;
      recvBuffer[0] = '\0';
      discarding = true;
      if (lines_ != nullptr) lines_->lineDropped();
      // The sink may have ended the reading (the line limit).
      continue;
    }

    std::size_t n = 0;
    switch (receiveSome(recvBuffer + recvLength, MaxHeld - recvLength, n)) {
      case Io::WouldBlock: return 1;
      case Io::Failed: return 0;
      case Io::PeerClosed:
        takeUnfinishedLine();
        traceEnd();
        if (sockets_ != nullptr && owner != nullptr) {
          plat::SocketHandler* to = sockets_;
          const plat::Socket ended = sock;
          plat::defer(*owner, [to, ended] { to->socketClosed(ended, 0); });
        }
        return 1;
      case Io::Moved: break;
    }
    recvLength = static_cast<std::uint16_t>(recvLength + n);
    recvBuffer[recvLength] = '\0';
    splitLines();
  }
  return 1;
}

void DataLineReader::traceEnd() {
  if ((flags & EndTraced) != 0) return;
  flags |= EndTraced;
  tracef(TraceSockets, "[%.4hx] Closing recv for 0", handleBits(sock));
}

void DataLineReader::handOver(const char* line, std::size_t length) {
  std::memcpy(lineText, line, length);
  lineText[length] = '\0';
  if (traceOn(TraceSockets)) traceLine(lineText);
  if (lines_ != nullptr) lines_->lineArrived(std::string_view(lineText, length));
}

void DataLineReader::takeUnfinishedLine() {
  // A last line without its line feed is whole at the close; so is one
  // whose line feed alone waited for what came after it (nothing, or a CR
  // alone: then that feed ended its line, and the CR is a line of its own).
  if ((flags & Reading) == 0 || recvLength == 0 || discarding) return;
  const std::size_t length = recvLength;
  recvLength = 0;
  if (recvBuffer[length - 1] == '\n') {
    handOver(recvBuffer, length - 1);
  } else if (length >= 2 && recvBuffer[length - 1] == '\r' && recvBuffer[length - 2] == '\n') {
    handOver(recvBuffer, length - 2);
    handOver(recvBuffer + length - 1, 1);
  } else {
    handOver(recvBuffer, length);
  }
  recvBuffer[0] = '\0';
}

// A line feed ends a line, with a CR before it or alone (servers that end
// their lines so), but not one alone right before a CR LF: a server that
// sends names as they are shows a folder `notes\n` as "notes\n\r\n", and
// that line feed is the name's last byte. A line being dropped ends at any.
char* DataLineReader::lineEnd(std::size_t start) {
  std::size_t from = start;
  for (;;) {
    // memchr, not a string search: a NUL in the data must neither hide the
    // line feeds after it nor leave a full area that never drains.
    auto* feed = static_cast<char*>(std::memchr(recvBuffer + from, '\n', recvLength - from));
    if (feed == nullptr || discarding) return feed;
    const std::size_t at = static_cast<std::size_t>(feed - recvBuffer);
    if (at == start || recvBuffer[at - 1] == '\r') return feed;
    // What follows decides; it may not have come yet (the NUL behind the
    // data stops the look at its end), unless the area is full: then the
    // line ends here rather than be dropped as too long.
    const bool more = at + 1 == recvLength || (at + 2 == recvLength && recvBuffer[at + 1] == '\r');
    if (more) return recvLength >= MaxHeld ? feed : nullptr;
    if (!(recvBuffer[at + 1] == '\r' && recvBuffer[at + 2] == '\n')) return feed;
    from = at + 1;
  }
}

int DataLineReader::splitLines() {
  // The lines are handed over where they stand; only the unfinished tail
  // moves, once, to the front of the area.
  std::size_t start = 0;
  for (;;) {
    auto* feed = lineEnd(start);
    if (feed == nullptr) break;
    const std::size_t length = static_cast<std::size_t>(feed - (recvBuffer + start));
    *feed = '\0';

    if (discarding) {
      // The tail of the line that did not fit; the next one is read as usual.
      discarding = false;
    } else {
      handOver(recvBuffer + start, length);
    }
    start += length + 1;
  }
  // A line being dropped is held too, until its line feed or a full area:
  // each full area of it is told as one line.
  const std::size_t rest = recvLength - start;
  if (rest > 0 && start > 0) std::memmove(recvBuffer, recvBuffer + start, rest);
  recvLength = static_cast<std::uint16_t>(rest);
  recvBuffer[recvLength] = '\0';
  return 0;
}
