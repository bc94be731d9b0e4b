// Listings of any bytes, cut into any receives, through the whole data path
// the client uses: line reader, channel, normaliser, tree and report lines
// (the report itself closed), for the server kind the input picks. Each
// connection must hand over exactly the stream's lines and end with one
// close event.
//
// Input: the last byte holds options (kind in its low four bits), each byte
// before it (from the back) cuts the next piece from the front
// (fuzz::pieceLength); PieceAction on a piece first ends the listing (the
// server closes the data connection) and lists the next directory of the
// tree, on a new connection, as the crawl does.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crawl/crawl.h"
#include "data/data_channel.h"
#include "fuzz/fuzz_support.h"
#include "output/trace_log.h"
#include "tree/listing_normaliser.h"

namespace {

constexpr int KindCount = KindUnixOsf1 + 1;
constexpr std::uint8_t OptionTrace = 0x10;

// The channel of the input being run; the window procedure routes to it.
DataChannel* active = nullptr;

// Takes the channel's entries into the crawl, under the directory listed.
class Receiver final : public ListingReceiver {
 public:
  explicit Receiver(Crawl& crawl) : crawl_(crawl) {}
  RemoteDir* listed = nullptr;
  void listingOpened() override { crawl_.listingOpened(0, listed); }
  void listingEntry(const ListingEntry& entry, std::string_view line) override {
    crawl_.listingEntry(0, listed, entry, line);
  }
  void lineNotUnderstood(std::string_view line) override { crawl_.lineNotUnderstood(0, listed, line); }
  void listingClosed() override { crawl_.listingEnded(0, listed); }

 private:
  Crawl& crawl_;
};
int dataClosedEvents = 0;
// The lines handed over on the current connection, as the receiver sees them.
std::vector<std::string> linesHandedOver;

plat::LResult windowProc(plat::Hwnd window, std::uint32_t message, plat::WParam wParam, plat::LParam lParam) {
  return plat::defWindowProc(window, message, wParam, lParam);
}

// The session's place: the channel's sockets' events go back to it, the
// close is counted, and the lines it hands over are watched.
class Session final : public plat::SocketHandler, public SessionEvents, public LineSink {
 public:
  void socketReadable(plat::Socket s) override { route(s, plat::FdRead, 0); }
  void socketWritable(plat::Socket s) override { route(s, plat::FdWrite, 0); }
  void socketAccepted(plat::Socket s) override { route(s, plat::FdAccept, 0); }
  void socketConnected(plat::Socket s, int error) override { route(s, plat::FdConnect, error); }
  void socketClosed(plat::Socket s, int error) override { route(s, plat::FdClose, error); }
  void onDataClosed(std::uint32_t) override { ++dataClosedEvents; }
  void onReply(int) override { fuzz::fail("the channel tells the client only of the close"); }
  void onCommandSent() override { fuzz::fail("the channel tells the client only of the close"); }
  void onControlClosed() override { fuzz::fail("the channel tells the client only of the close"); }
  void onHostResolved() override { fuzz::fail("the channel tells the client only of the close"); }
  void onDataConnected(unsigned) override { fuzz::fail("the channel tells the client only of the close"); }
  void lineArrived(std::string_view line) override { linesHandedOver.emplace_back(line); }
  plat::CallTarget life;

 private:
  static void route(plat::Socket s, unsigned code, int error) {
    fuzz::check(active != nullptr, "no data event outside an input");
    active->socketEvent(s, code, static_cast<unsigned>(error));
  }
};

// What the line reader promises for a whole connection: every line that
// ends in a line feed and fits the area (9998 bytes and its feed), whole,
// a NUL inside it too; longer lines are not handed over. A line feed alone
// right before a CR LF is a name's last byte, when the line still fits.
std::vector<std::string> expectedLines(std::string_view stream) {
  constexpr std::size_t Longest = DataAreaSize - 2;
  std::vector<std::string> lines;
  for (std::size_t feed; (feed = stream.find('\n')) != std::string_view::npos; stream.remove_prefix(feed + 1)) {
    if (feed > Longest) continue;
    if (feed > 0 && stream[feed - 1] != '\r' && stream.substr(feed + 1, 2) == "\r\n" && feed + 2 <= Longest)
      feed += 2;
    const std::string_view line = stream.substr(0, feed);
    lines.emplace_back(line);
  }
  // A last line without its line feed is whole at the close.
  if (!stream.empty() && stream.size() <= Longest) lines.emplace_back(stream);
  return lines;
}

void checkReader(const DataLineReader& reader) {
  fuzz::check(reader.recvLength <= DataAreaSize - 1, "held bytes within the area");
  fuzz::check(reader.recvBuffer[reader.recvLength] == '\0', "held bytes terminated");
  fuzz::check(std::memchr(reader.lineText, '\0', DataAreaSize) != nullptr, "line text terminated");
}

// One LIST's data connection, from the accept to the server's close.
class Listing {
 public:
  Listing(plat::Hwnd window, DataChannel& channel, Crawl& crawl, ServerKind kind)
      : window_(window), channel_(channel), crawl_(crawl) {
    // What the accept does, then the arm that the 150 reply gives.
    channel_.dataSocket = server_.nearEnd();
    channel_.attachReader(server_.nearEnd());
    linesHandedOver.clear();
    channel_.receiver->listingOpened();
    channel_.armReceive(kind);
    checkReader(channel_.lineReader);
  }
  void send(std::string_view piece) {
    const std::size_t written = server_.send(piece);
    if (written == 0) return;
    sent_.append(piece.substr(0, written));
    channel_.lineReader.readAvailable();
    checkReader(channel_.lineReader);
    fuzz::drainQueue(window_);
  }
  // The server closes; the channel closes its end (the near one) itself.
  void end() {
    const int closedBefore = dataClosedEvents;
    server_.closeFar();
    channel_.lineReader.readAvailable();
    fuzz::drainQueue(window_);
    fuzz::check(channel_.dataSocket == plat::InvalidSocket, "the server's close closes the data socket");
    fuzz::check(dataClosedEvents == closedBefore + 1, "one data close per connection");
    fuzz::check(!crawl_.holdsEntries(), "nothing held back after a listing");
    fuzz::check(linesHandedOver == expectedLines(sent_), "the lines handed over are the stream's lines");
    server_.releaseNear();
  }

 private:
  plat::Hwnd window_;
  DataChannel& channel_;
  Crawl& crawl_;
  fuzz::SocketPair server_;
  std::string sent_;  // every byte the server wrote on this connection
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const auto options = input.ConsumeIntegral<std::uint8_t>();
  const auto kind = static_cast<ServerKind>((options & 0x0F) % KindCount);
  fuzz::resetConfig((options & OptionTrace) != 0 ? (TraceBasic | TraceSockets) : 0);
  const plat::Hwnd window = fuzz::windowOf("TorvaneFuzzData", windowProc);

  static Session session;
  auto channel = std::make_unique<DataChannel>();
  channel->events = &session;
  channel->owner = &session.life;
  channel->sockets = &session;
  channel->lineTap = &session;
  active = channel.get();
  Crawl crawl("", "", nullptr);
  crawl.addSession();
  Receiver receiver(crawl);
  channel->receiver = &receiver;
  receiver.listed = crawl.nextDirectory(0);
  fuzz::check(receiver.listed != nullptr, "the root is listed first");

  std::optional<Listing> listing;
  listing.emplace(window, *channel, crawl, kind);
  while (input.remaining_bytes() > 0) {
    const auto control = input.ConsumeIntegral<std::uint8_t>();
    if ((control & fuzz::PieceAction) != 0) {
      listing->end();
      listing.reset();
      receiver.listed = crawl.nextDirectory(0);
      if (receiver.listed == nullptr) break;  // the crawl is over
      listing.emplace(window, *channel, crawl, kind);
    }
    listing->send(input.ConsumeBytesAsString(fuzz::pieceLength(control)));
  }
  if (listing) listing->end();
  active = nullptr;
  return 0;
}
