// pyftpdlib sends names as they are, so a folder `notes\n` comes in its
// listing as "notes\n\r\n". Cut at that line feed, it was a folder `/notes`
// that is not there, whose MLSD the server answered "501 No such
// directory.", and the run ended "complete" without it. Kept whole, the
// name is reported as it is, and, since no command can carry it, the folder
// is given up and named: the run says it is incomplete. A file of such a
// name is reported whole too, and the folders beside them are listed.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/real_servers.h"
#include "tests/support/torvane_run.h"

namespace fixture {
namespace {

TEST(RealNamesEndingInALineFeed, AreReportedWholeAndTheFolderIsGivenUpAndNamed) {
  TORVANE_REQUIRE_REAL_SERVER(RealKind::Pyftpdlib);
  FixtureTree tree;
  tree.file("a/one.txt", 1).file("notes\n/inside.txt", 2).file("memo\n", 5).file("z/last.txt", 3).file("top.txt", 4);
  RealServer server(RealKind::Pyftpdlib, tree.root());
  ASSERT_EQ(server.start(), "");

  auto run = TorvaneRun::againstPort(server.port());
  run.user("anonymous", "torvane@localhost").trace(3);
  const RunResult r = run.run();

  EXPECT_EQ(r.exitCode, 5) << r << server.log();
  EXPECT_EQ(r.trace.find("MLSD /notes"), std::string::npos) << r;
  EXPECT_EQ(r.trace.find("LIST"), std::string::npos) << r;
  for (const char* path : {" <DIR> /notes\n\r\n", "            5 /memo\n\r\n", " /a/one.txt\r\n", " /z/last.txt\r\n",
                           " /top.txt\r\n", "*** END WRITE DIRECTORY WITH NO ERROR ***\r\n"})
    EXPECT_NE(r.report.find(path), std::string::npos) << path << r;
  EXPECT_EQ(r.report.find(" /notes\r\n"), std::string::npos) << r;
  EXPECT_EQ(r.report.find("inside.txt"), std::string::npos) << r;
  EXPECT_NE(r.err.find("Missing: /notes? (given up: the name holds a byte no command can carry (CR, LF or NUL))\n"),
            std::string::npos)
      << r;
  std::string summary;
  ASSERT_TRUE(readWholeFile(run.reportPath() + ".summary.json", summary));
  EXPECT_NE(summary.find("\"status\": \"incomplete\""), std::string::npos) << summary;
  EXPECT_NE(summary.find("\"missing_counts\": {\"refused\": 0, \"unreadable\": 0, \"given_up\": 1, \"loop\": 0}"),
            std::string::npos)
      << summary;
  EXPECT_NE(summary.find("{\"path\": \"/notes\\n\", \"reason\": \"given_up\""), std::string::npos) << summary;
}

}  // namespace
}  // namespace fixture
