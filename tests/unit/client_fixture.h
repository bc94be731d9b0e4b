// A client wired to a real loopback TCP connection whose server end the test
// holds: what the client sends is read back byte for byte, and the events it
// posts are collected by a test window.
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

struct Posted {
  std::uint32_t message;
  plat::WParam wParam;
  plat::LParam lParam;
};

// Messages posted to the test window, in order.
std::vector<Posted>& posted();

plat::Hwnd testWindow();

// Handles queued messages for the test window until none is left; client
// messages are recorded, not dispatched.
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
  std::unique_ptr<FtpClient> client = std::make_unique<FtpClient>();
  UniqueFd server;
  std::filesystem::path dir;
};

}  // namespace fixture
