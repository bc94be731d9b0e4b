// Each real server that can run here starts on its own loopback port, greets,
// accepts both logins and lists the fixture folder over an active-mode data
// connection. The crawl tests build on exactly this, so a broken server set-up
// shows here first, with the server's log.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/support/real_servers.h"
#include "tests/support/unique_fd.h"

namespace fixture {
namespace {

constexpr int WaitMs = 5000;

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  return a;
}

bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, WaitMs) == 1;
}

// Just enough FTP to prove the server works: whole replies (multi-line ones
// too), one command at a time, LIST over PORT.
class MiniClient {
 public:
  explicit MiniClient(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const sockaddr_in a = loopback(port);
    connected_ = ::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
  }
  bool connected() const { return connected_; }

  // The whole reply; its code is the first three bytes.
  std::string reply() {
    std::string text;
    for (;;) {
      const std::size_t lineEnd = buffer_.find('\n');
      if (lineEnd == std::string::npos) {
        if (!readable(fd_.get())) return text + "<timeout>";
        char chunk[4096];
        const ssize_t n = ::recv(fd_.get(), chunk, sizeof chunk, 0);
        if (n <= 0) return text + "<closed>";
        buffer_.append(chunk, static_cast<std::size_t>(n));
        continue;
      }
      const std::string line = buffer_.substr(0, lineEnd + 1);
      buffer_.erase(0, lineEnd + 1);
      text += line;
      // A reply ends with a line of the first line's code and a blank.
      if (line.size() >= 4 && line[3] == ' ' && line.compare(0, 3, text, 0, 3) == 0) return text;
    }
  }
  std::string command(const std::string& line) {
    const std::string bytes = line + "\r\n";
    if (::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))
      return "<send failed>";
    return reply();
  }
  // LIST in active mode; the listing bytes, or an empty text on failure
  // (the replies are in `log`).
  std::string list(const std::string& path, std::string& log) {
    UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a = loopback(0);
    socklen_t length = sizeof a;
    ::bind(listener.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener.get(), 1);
    ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&a), &length);
    const int port = ntohs(a.sin_port);
    log += command("PORT 127,0,0,1," + std::to_string(port / 256) + "," + std::to_string(port % 256));
    const std::string preliminary = command("LIST " + path);
    log += preliminary;
    if (preliminary.compare(0, 1, "1") != 0 || !readable(listener.get())) return {};
    UniqueFd data(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    std::string listing;
    char chunk[4096];
    ssize_t n;
    while (readable(data.get()) && (n = ::recv(data.get(), chunk, sizeof chunk, 0)) > 0)
      listing.append(chunk, static_cast<std::size_t>(n));
    // proftpd holds its 226 back until the client has closed its end too.
    data.reset();
    log += reply();
    return listing;
  }

 private:
  UniqueFd fd_;
  bool connected_ = false;
  std::string buffer_;
};

class RealServerSmoke : public ::testing::TestWithParam<RealKind> {};

TEST_P(RealServerSmoke, GreetsLogsInAndListsTheFixtureFolder) {
  TORVANE_REQUIRE_REAL_SERVER(GetParam());
  FixtureTree tree;
  tree.dir("pub/docs").file("pub/README", 12345).file("with blank", 3).symlink("link", "pub/README");
  RealServer server(GetParam(), tree.root());
  const std::string failure = server.start();
  ASSERT_EQ(failure, "");
  ASSERT_GT(server.port(), 0);

  struct Login {
    std::string user, password;
  } logins[] = {{"anonymous", "torvane@localhost"}, {RealTestUser, realTestPassword()}};
  for (const Login& login : logins) {
    MiniClient client(server.port());
    ASSERT_TRUE(client.connected());
    const std::string greeting = client.reply();
    ASSERT_EQ(greeting.substr(0, 3), "220") << greeting;
    std::string log = greeting + client.command("USER " + login.user);
    log += client.command("PASS " + login.password);
    ASSERT_NE(log.find("\n230"), std::string::npos) << login.user << ":\n" << log << server.log();

    const std::string root = client.list("/", log);
    EXPECT_NE(root.find(" pub\r\n"), std::string::npos) << log << root;
    EXPECT_NE(root.find(" with blank\r\n"), std::string::npos) << root;
    EXPECT_NE(root.find(" link -> pub/README\r\n"), std::string::npos) << root;
    const std::string pub = client.list("/pub", log);
    EXPECT_NE(pub.find(" 12345 "), std::string::npos) << log << pub;
    EXPECT_NE(pub.find(" docs\r\n"), std::string::npos) << pub;
  }
}

// pyftpdlib connects at PORT already and so answers LIST with 125; the
// fixture's reply150() turns that into the 150 that the client waits for.
TEST(RealServerPyftpdlib, Reply150ChangesTheListReply) {
  TORVANE_REQUIRE_REAL_SERVER(RealKind::Pyftpdlib);
  FixtureTree tree;
  tree.file("README", 1);
  for (bool reply150 : {false, true}) {
    RealServer server(RealKind::Pyftpdlib, tree.root());
    if (reply150) server.reply150();
    ASSERT_EQ(server.start(), "");
    MiniClient client(server.port());
    std::string log = client.reply();
    log += client.command("USER anonymous");
    log += client.command("PASS x@y");
    const std::string listing = client.list("/", log);
    EXPECT_NE(listing.find(" README\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find(reply150 ? "\n150 " : "\n125 "), std::string::npos) << log;
  }
}

INSTANTIATE_TEST_SUITE_P(AllKinds, RealServerSmoke, ::testing::ValuesIn(allRealKinds()),
                         [](const ::testing::TestParamInfo<RealKind>& param) {
                           std::string name = realKindName(param.param);
                           std::erase(name, '-');
                           return name;
                         });

}  // namespace
}  // namespace fixture
