/*
 * Gives each test a client whose control socket is one end of a loopback TCP connection while the
 * test holds the other end. SetUp prepares a scratch directory and the shared Config, connects the
 * two sockets, then hooks crawl, reply reader and sender to the client; TearDown closes the
 * client's end and removes the directory. What reader and sender tell goes through the recorder
 * into the single list behind posted(), which SetUp empties for each test.
 */
#include "unit/client_fixture.h"

#include <poll.h>

#include <cstring>

namespace fixture {
namespace {

plat::LResult recordingProc(plat::Hwnd window, std::uint32_t message, plat::WParam w, plat::LParam l) {
  return plat::defWindowProc(window, message, w, l);
}

}  // namespace

std::vector<Posted>& posted() {
  static std::vector<Posted> messages;
  return messages;
}

plat::Hwnd testWindow() {
  // Other fixtures may reset the platform between tests; make the window
  // again whenever it is gone.
  static plat::Hwnd window = plat::NullWindow;
  if (!plat::isWindow(window)) {
    plat::registerClass("ClientFixtureClass", recordingProc);
    window = plat::createWindow("ClientFixtureClass", "client fixture");
  }
  return window;
}

void drainMessages() {
  // A message of our own marks the end of what is queued now.
  const std::uint32_t marker = plat::registerWindowMessage("client-fixture-marker");
  // Whatever a dispatched handler posts lands behind the marker and stays queued for the next
  // call, so handlers that keep posting cannot hold the loop here.
  plat::postMessage(testWindow(), marker, 0, 0);
  plat::Message m;
  while (plat::getMessage(m) == 1) {
    if (m.message == marker) break;
    plat::dispatchMessage(m);
  }
}

void ClientFixture::SetUp() {
  dir = std::filesystem::temp_directory_path() /
        ("torvane-client-" + std::to_string(::getpid()) + "-" +
         ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  Config = Settings{};
  std::snprintf(Config.dir, sizeof Config.dir, "%s", dir.c_str());
  std::snprintf(Config.host, sizeof Config.host, "127.0.0.1");
  Config.retry = 3;
  // The client was constructed with the fixture, before Config was filled, so the limit is set on
  // it by hand.
  client->retryLimit = Config.retry;

  UniqueFd listener(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(::listen(listener.get(), 1), 0);
  // The bind above left the port at 0, so the kernel chose one; reading it back into `at` gives
  // the connect below its target.
  socklen_t len = sizeof at;
  ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&at), &len);
  const int c = ::socket(AF_INET, SOCK_STREAM, 0);
  // The listener's backlog completes this blocking connect before accept is called, so one thread
  // can play both sides.
  ASSERT_EQ(::connect(c, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  server.reset(::accept(listener.get(), nullptr, nullptr));
  ASSERT_TRUE(server);
  ::fcntl(server.get(), F_SETFL, O_NONBLOCK);
  ::fcntl(c, F_SETFL, O_NONBLOCK);

  posted().clear();
  crawl = std::make_unique<Crawl>(Config.dir, Config.host, nullptr);
  client->attach(nullptr, crawl.get(), nullptr);
  // The test drives the session by hand: none of its own steps runs behind it.
  client->stopEvents();
  client->controlSocket = c;
  std::snprintf(client->login.user, sizeof client->login.user, "anonymous");
  std::snprintf(client->login.password, sizeof client->login.password, "secret-word");
  client->reply.attach(&recorder, &recorder.life, c);
  client->sender.attach(&recorder, &recorder.life, c);
}

void ClientFixture::TearDown() {
  plat::closeSocket(client->controlSocket);
  client->controlSocket = plat::InvalidSocket;
  configureTrace(TraceSettings{});
  std::filesystem::remove_all(dir);
}

std::string ClientFixture::sent() {
  std::string out;
  char buffer[4096];
  for (;;) {
    pollfd p{server.get(), POLLIN, 0};
    // Silence for 200 ms ends the read. The bytes are consumed, so a second call returns only what
    // came later.
    if (::poll(&p, 1, 200) <= 0) break;
    const ssize_t n = ::recv(server.get(), buffer, sizeof buffer, 0);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

void ClientFixture::serverSends(std::string_view bytes) {
  // The server end is non-blocking, so a send that takes only part of `bytes` fails the assertion.
  ASSERT_EQ(::send(server.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

}  // namespace fixture
