// Plain active mode against a server that connects back 300 ms after its
// 150, while a local process connects to the data listener first (its port
// is in the PORT, and readable by anyone in /proc/net/tcp) and sends a line
// of its own: a second connection from the server's address in one attempt
// means the attempt cannot be trusted. What it read is dropped and the
// directory is listed again, counted against Retry.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>

#include "scripted/dialogue_support.h"

namespace {

using fixture::DataStep;
using fixture::exactly;
using fixture::ScriptedServer;
using fixture::TorvaneRun;
using fixture::unixLine;

using dialogue::End;
using dialogue::Header;

const std::string Injected = unixLine('-', 5, "injected.txt");

// Connects to the client's data port, sends `Injected` and closes: called
// by the server right before it connects itself, so the racer's connection
// is first in the client's queue however loaded the machine is.
void race(int port) {
  fixture::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
  [[maybe_unused]] const ssize_t sent = ::send(fd.get(), Injected.data(), Injected.size(), MSG_NOSIGNAL);
}

struct RaceCase {
  const char* name;
  int races;     // attempts at which the racer connects first
  int retry;     // the run's Retry
  int attempts;  // LISTs the server answers
  bool listed;   // the directory is listed in the end
};

const RaceCase raceCases[] = {
    {"noRacerTheListingIsUnchanged", 0, 3, 1, true},
    {"oneRaceCostsOneAttempt", 1, 3, 2, true},
    {"racedAtEveryAttemptGivenUp", 2, 2, 2, false},
};

class SecondDataConnection : public ::testing::TestWithParam<RaceCase> {};

TEST_P(SecondDataConnection, SpoilsTheAttemptAndNeverFeedsTheReport) {
  const RaceCase& c = GetParam();
  ScriptedServer s;
  dialogue::loginUnix(s);
  for (int i = 0; i < c.attempts; ++i) {
    DataStep late = dialogue::listing(unixLine('-', 3, "f") + unixLine('-', 4, "g"));
    late.connectDelay = std::chrono::milliseconds(300);
    if (i < c.races) late.beforeConnect = race;
    s.on("PORT ", "200 ok\r\n").onList(exactly("LIST /"), "150 go\r\n", late, "226 done\r\n");
  }
  s.start();
  auto run = TorvaneRun::against(s);
  run.set("Mode", "active").retry(c.retry).trace(1 | 16 | 32);
  const auto r = run.run();
  EXPECT_TRUE(s.complete()) << r;
  EXPECT_EQ(fixture::count(s.received(), "LIST /\r\n"), c.attempts) << r;
  EXPECT_EQ(r.report.find("injected"), std::string::npos) << r;
  EXPECT_EQ(fixture::count(r.trace, "a second data connection came from the server's address"), c.races) << r;
  ASSERT_TRUE(r.exited) << r;
  if (c.listed) {
    EXPECT_EQ(r.exitCode, 0) << r;
    EXPECT_EQ(r.report, Header + "01/15/2024   :              3 /f\r\n01/15/2024   :              4 /g\r\n" + End);
  } else {
    EXPECT_EQ(r.exitCode, 5) << r;
    EXPECT_EQ(r.report, Header + End);
    EXPECT_NE(r.err.find("Missing: / (given up: a second data connection came from the server's address at each of 2 attempts)"),
              std::string::npos)
        << r;
  }
}

INSTANTIATE_TEST_SUITE_P(Racers, SecondDataConnection, ::testing::ValuesIn(raceCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
