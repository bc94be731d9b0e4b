// A client wired to a real loopback TCP connection whose server end the test
// holds: what the client sends is read back byte for byte, and what its
// reply reader and sender tell is recorded, not handled.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/settings.h"
#include "crawl/crawl.h"
#include "ftp/client.h"
#include "output/trace_log.h"
#include "platform/socket_notify.h"
#include "platform/window.h"
#include "support/unique_fd.h"

namespace fixture {

// What the reply reader and the command sender told, in order.
enum class Told { Reply, CommandSent, ControlClosed, Other };
struct Posted {
  Told what;
  int value;  // the reply's code
};
std::vector<Posted>& posted();

// Records what it is told instead of handling it: the readers and the
// sender of the fixture's session tell it, not the session.
class Recorder final : public SessionEvents {
 public:
  void onReply(int code) override { posted().push_back({Told::Reply, code}); }
  void onCommandSent() override { posted().push_back({Told::CommandSent, 0}); }
  void onControlClosed() override { posted().push_back({Told::ControlClosed, 0}); }
  void onHostResolved() override { posted().push_back({Told::Other, 0}); }
  void onDataClosed(std::uint32_t) override { posted().push_back({Told::Other, 0}); }
  void onDataConnected(unsigned) override { posted().push_back({Told::Other, 0}); }
  plat::CallTarget life;
};

plat::Hwnd testWindow();

// Runs what is queued now until none of it is left.
void drainMessages();

class ClientFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Everything the server end has received so far.
  std::string sent();
  // Writes bytes to the client's side, as the server would.
  void serverSends(std::string_view bytes);

  std::unique_ptr<Crawl> crawl;
  Recorder recorder;
  std::unique_ptr<FtpClient> client = std::make_unique<FtpClient>();
  UniqueFd server;
  std::filesystem::path dir;
};

}  // namespace fixture
