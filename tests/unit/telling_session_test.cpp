// Which session's end becomes the run's: a session the server refused at its
// limit never does, wherever it stands among the others.
#include "app/telling_session.h"

#include <gtest/gtest.h>

namespace {

constexpr SessionEnd finished{StopReason::Finished, false};
constexpr SessionEnd running{StopReason::None, false};
constexpr SessionEnd closed{StopReason::ControlClosed, false};
constexpr SessionEnd shown{StopReason::MessageShown, false};
// A 421 at the greeting while another session carried the run.
constexpr SessionEnd refused{StopReason::MessageShown, true};

TEST(TellingSession, IsTheFirstFailureElseAStoppedOneElseOneThatWorked) {
  struct Case {
    const char* name;
    std::vector<SessionEnd> ends;
    std::size_t telling;
  };
  const Case cases[] = {
      {"none", {}, 0},
      {"one finished", {finished}, 0},
      {"first failure wins", {finished, closed, shown}, 1},
      {"failure before a stopped one", {running, finished, closed}, 2},
      {"stopped by a signal", {finished, running}, 1},
      // The first session was the one turned away: the run ended with the others.
      {"refused first, rest finished", {refused, finished, finished}, 1},
      {"refused first and third", {refused, refused, finished, refused}, 2},
      {"refused, then a failure", {refused, finished, closed}, 2},
      {"refused, then stopped", {refused, running}, 1},
      {"all refused", {refused, refused}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(tellingSession(c.ends), c.telling) << c.name;
}

}  // namespace
