// The reply reader against any bytes a server may send, cut into any
// receives: its two areas stay terminated and in bounds, its reply text is
// every byte taken since the reply began (upper-cased), an idle reader takes
// nothing, and every reply it tells carries a code that fits 16 bits.
//
// Input: the last byte holds options, each byte before it (from the back)
// cuts the next piece from the front (fuzz::pieceLength); PieceAction on a
// piece begins a new reply first, as the client does after each command.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "tree/server_kind.h"
#include "ftp/reply_reader.h"
#include "fuzz/fuzz_support.h"
#include "output/trace_log.h"

namespace {

constexpr std::uint8_t OptionTrace = 0x01;      // every trace flag on
constexpr std::uint8_t OptionServerClose = 0x02;  // the server closes after the last piece

plat::LResult windowProc(plat::Hwnd window, std::uint32_t message, plat::WParam wParam, plat::LParam lParam) {
  return plat::defWindowProc(window, message, wParam, lParam);
}

// Takes what the reader tells the session: replies and the close only.
class Told final : public SessionEvents {
 public:
  void onReply(int code) override { fuzz::check(code >= 0 && code <= 0xFFFF, "a reply code fits 16 bits"); }
  void onControlClosed() override {}
  void onCommandSent() override { fuzz::fail("only replies and the close are told"); }
  void onHostResolved() override { fuzz::fail("only replies and the close are told"); }
  void onDataClosed(std::uint32_t) override { fuzz::fail("only replies and the close are told"); }
  void onDataConnected(unsigned) override { fuzz::fail("only replies and the close are told"); }
  plat::CallTarget life;
};

// After a refusal (result 0) the run ends and the receive area is not read
// again, so only its last byte must still end every text in it.
void checkAreas(const ReplyReader& reader, int result) {
  fuzz::check(reader.replyTextLength <= ReplyAreaSize - 1, "reply text within its area");
  fuzz::check(reader.replyText[reader.replyTextLength] == '\0', "reply text terminated");
  fuzz::check(reader.recvLength <= ReplyAreaSize - 1, "receive area within bounds");
  fuzz::check(reader.recvBuffer[ReplyAreaSize - 1] == '\0', "receive area ends in a NUL");
  if (result != 0) fuzz::check(reader.recvBuffer[reader.recvLength] == '\0', "receive area terminated");
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The server's side of the connection: what it wrote, and from where the
// reader's current reply began taking it, so the reply text can be checked
// against the bytes themselves.
class Server {
 public:
  std::size_t send(std::string_view piece) {
    const std::size_t written = pair_.send(piece);
    for (char c : piece.substr(0, written)) upperStream_.push_back(upper(c));
    return written;
  }
  void close() { pair_.closeFar(); }
  int socket() const { return pair_.nearEnd(); }
  std::size_t taken() const { return upperStream_.size() - pair_.unread(); }
  void replyBegins() { replyStart_ = taken(); }

  // replyText is every byte taken since beginReply, upper-cased.
  void checkReplyText(const ReplyReader& reader) const {
    const std::size_t length = taken() - replyStart_;
    fuzz::check(reader.replyTextLength == length, "the reply text holds every byte taken");
    fuzz::check(std::memcmp(reader.replyText, upperStream_.data() + replyStart_, length) == 0,
                "the reply text is the bytes taken, upper-cased");
  }

 private:
  fuzz::SocketPair pair_;
  std::string upperStream_;  // every byte written, as the reply text shows it
  std::size_t replyStart_ = 0;
};

// One call of the reader as the client makes it, with what holds after it.
int step(ReplyReader& reader, Server& server, bool begin) {
  const bool idle = (reader.flags & ReplyReader::ReplyPending) == 0;
  const std::size_t takenBefore = server.taken();
  if (begin) server.replyBegins();
  const int result = begin ? reader.beginReply() : reader.readAvailable();
  fuzz::check(result == 0 || result == 1, "the reader gives 0 or 1");
  checkAreas(reader, result);
  if (!begin && idle) fuzz::check(server.taken() == takenBefore, "an idle reader takes nothing");
  // A refused reply drops the receive that overran the area.
  if (result != 0) server.checkReplyText(reader);
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const auto options = input.ConsumeIntegral<std::uint8_t>();
  fuzz::resetConfig((options & OptionTrace) != 0 ? (TraceBasic | TraceProtocol | TraceBuffers | TraceSockets) : 0);
  const plat::Hwnd window = fuzz::windowOf("TorvaneFuzzReply", windowProc);

  Server server;
  Told told;
  auto reader = std::make_unique<ReplyReader>();
  reader->attach(&told, &told.life, server.socket());
  int result = step(*reader, server, true);

  while (input.remaining_bytes() > 0) {
    const auto control = input.ConsumeIntegral<std::uint8_t>();
    const std::string piece = input.ConsumeBytesAsString(fuzz::pieceLength(control));
    if (server.send(piece) == 0) break;
    // After a refused reply the client ends the run; here it starts afresh.
    result = step(*reader, server, (control & fuzz::PieceAction) != 0 || result == 0);
    fuzz::drainQueue(window);
  }
  if ((options & OptionServerClose) != 0 && result != 0) {
    server.close();
    step(*reader, server, false);
    fuzz::drainQueue(window);
  }
  return 0;
}
