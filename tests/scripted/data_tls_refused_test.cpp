// A listing answered with 522 (vsftpd's "SSL connection failed: session
// reuse required" when its data connection's TLS did not resume the
// session): one failed attempt at that directory, tried again in the same
// session and given up after Retry; the run goes on with the others.
#include <gtest/gtest.h>

#include "scripted/dialogue_support.h"

namespace {

using fixture::exactly;
using fixture::ScriptedServer;
using fixture::TorvaneRun;
using fixture::unixLine;

using dialogue::End;
using dialogue::Header;
using dialogue::listing;

constexpr const char* Refusal = "522 SSL connection failed: session reuse required\r\n";

struct RefusalCase {
  const char* name;
  int refusals;  // 522s to LIST /a
  int retry;
  bool listed;   // /a is listed in the end
};

const RefusalCase refusalCases[] = {
    {"onceThenListed", 1, 3, true},
    {"untilRetryIsSpent", 2, 2, false},
};

class DataTlsRefused : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(DataTlsRefused, CountsAsAnAttemptAtTheDirectory) {
  const RefusalCase& c = GetParam();
  ScriptedServer s;
  dialogue::loginUnix(s)
      .on("PORT ", "200 ok\r\n")
      .onList(exactly("LIST /"), "150 go\r\n", listing(unixLine('d', 1, "a") + unixLine('d', 1, "b")), "226 ok\r\n");
  for (int i = 0; i < c.refusals; ++i) s.on("PORT ", "200 ok\r\n").on(exactly("LIST /a"), Refusal);
  if (c.listed) {
    s.on("PORT ", "200 ok\r\n").onList(exactly("LIST /a"), "150 go\r\n", listing(unixLine('-', 7, "f")), "226 ok\r\n");
  }
  s.on("PORT ", "200 ok\r\n").onList(exactly("LIST /b"), "150 go\r\n", listing(unixLine('-', 9, "g")), "226 ok\r\n");
  s.start();
  auto run = TorvaneRun::against(s);
  run.set("Mode", "active").retry(c.retry).trace(32);
  const auto r = run.run();
  EXPECT_TRUE(s.complete()) << r;
  EXPECT_EQ(fixture::count(r.trace, "522 on /a\n"), c.refusals) << r;
  ASSERT_TRUE(r.exited) << r;
  const std::string tree = "01/15/2024   :          <DIR> /a\r\n01/15/2024   :          <DIR> /b\r\n";
  const std::string b = "01/15/2024   :              9 /b/g\r\n";
  if (c.listed) {
    EXPECT_EQ(r.exitCode, 0) << r;
    EXPECT_EQ(r.report, Header + tree + "01/15/2024   :              7 /a/f\r\n" + b + End);
  } else {
    EXPECT_EQ(r.exitCode, 5) << r;
    EXPECT_EQ(r.report, Header + tree + b + End);
    EXPECT_NE(r.err.find("Missing: /a (given up: no data connection after 2 attempts: 522 SSL connection failed"),
              std::string::npos)
        << r;
  }
}

INSTANTIATE_TEST_SUITE_P(Replies, DataTlsRefused, ::testing::ValuesIn(refusalCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
