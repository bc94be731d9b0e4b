// One folder a real server will not list never ends the run. pyftpdlib
// answers MLSD of a path that is no folder with "501 No such directory.":
// a folder whose name ends in a line feed is shown by its listing as the
// name before it, which is no folder. That 501 comes after MLSD has listed
// the root, so it refuses the one folder (named, counted as refused, as a
// 550 is) and MLSD goes on for the rest; it is no refusal of MLSD itself.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/real_servers.h"
#include "tests/support/torvane_run.h"

namespace fixture {
namespace {

TEST(RealRefusedListing, APyftpdlib501ToALaterMlsdRefusesThatFolderOnly) {
  TORVANE_REQUIRE_REAL_SERVER(RealKind::Pyftpdlib);
  FixtureTree tree;
  tree.file("a/one.txt", 1).file("notes\n/inside.txt", 2).file("z/last.txt", 3).file("top.txt", 4);
  RealServer server(RealKind::Pyftpdlib, tree.root());
  ASSERT_EQ(server.start(), "");

  auto run = TorvaneRun::againstPort(server.port());
  run.user("anonymous", "torvane@localhost").trace(3);
  const RunResult r = run.run();

  EXPECT_TRUE(r.succeeded()) << r << server.log();
  EXPECT_NE(r.trace.find("MLSD /notes\r\n"), std::string::npos) << r;
  EXPECT_NE(r.trace.find("501 No such directory."), std::string::npos) << r;
  EXPECT_EQ(r.trace.find("LIST"), std::string::npos) << r;
  for (const char* path : {" <DIR> /notes\r\n", " /a/one.txt\r\n", " /z/last.txt\r\n", " /top.txt\r\n",
                           "*** END WRITE DIRECTORY WITH NO ERROR ***\r\n"})
    EXPECT_NE(r.report.find(path), std::string::npos) << path << r;
  EXPECT_EQ(r.report.find("inside.txt"), std::string::npos) << r;
  EXPECT_NE(r.err.find("Missing: /notes (refused: 501 No such directory.)\n"), std::string::npos) << r;
  std::string summary;
  ASSERT_TRUE(readWholeFile(run.reportPath() + ".summary.json", summary));
  EXPECT_NE(summary.find("\"status\": \"complete\""), std::string::npos) << summary;
  EXPECT_NE(summary.find("\"missing_counts\": {\"refused\": 1, \"unreadable\": 0, \"given_up\": 0, \"loop\": 0}"),
            std::string::npos)
      << summary;
  EXPECT_NE(summary.find("{\"path\": \"/notes\", \"reason\": \"refused\", \"detail\": \"501 No such directory.\"}"),
            std::string::npos)
      << summary;
}

}  // namespace
}  // namespace fixture
