// The ncdu tree through the whole program: a complete run's file holds the
// tree nested and is whole; the next run for the same report, which stops
// early, starts the file afresh and leaves it empty and not whole, so the
// last run's tree never stands as this one's.
#include <gtest/gtest.h>

#include <string>

#include "scripted/dialogue_support.h"

namespace {

using fixture::fileText;
using fixture::RunResult;
using fixture::ScriptedServer;
using fixture::TorvaneRun;
using fixture::unixLine;
using fixture::VirtualTree;

std::string wholeEntry(const std::string& path, bool whole) {
  return "{\"path\": \"" + path + "\", \"whole\": " + (whole ? "true" : "false") + "}";
}

TEST(NcduOutput, OnlyARunThatReachedItsEndLeavesATree) {
  ScriptedServer good;
  VirtualTree tree;
  tree.listings = {{"/", unixLine('d', 0, "a") + unixLine('-', 5, "f")}, {"/a", unixLine('-', 7, "g")}};
  dialogue::loginUnix(good).serve(tree);
  good.start();
  auto first = TorvaneRun::against(good);
  first.set("Output", "ncdu");
  const RunResult complete = first.run();
  ASSERT_TRUE(complete.succeeded()) << complete;
  const std::string file = first.reportPath() + ".ncdu.json";
  const std::string host = first.reportPath().substr(first.reportPath().rfind('/') + 1);
  const std::string text = fileText(file);
  EXPECT_NE(text.find("},\n[{\"name\":\"ftp://" + host +
                      "/\"},\n"
                      "{\"name\":\"f\",\"asize\":5,\"dsize\":5},\n"
                      "[{\"name\":\"a\"},\n"
                      "{\"name\":\"g\",\"asize\":7,\"dsize\":7}]]]\n"),
            std::string::npos)
      << text;
  EXPECT_NE(fileText(first.reportPath() + ".summary.json").find(wholeEntry(file, true)), std::string::npos);

  // Logged in, then the connection is lost.
  ScriptedServer closing;
  dialogue::loginUnix(closing).on("PORT ", "200 ok\r\n").close();
  closing.start();
  auto second = TorvaneRun::against(closing);
  second.set("Dir", first.dir());
  second.set("Output", "ncdu");
  const RunResult torn = second.run();
  ASSERT_TRUE(torn.exited) << torn;
  EXPECT_EQ(torn.exitCode, 1) << torn;
  EXPECT_EQ(fileText(file), "");
  const std::string summary = fileText(second.reportPath() + ".summary.json");
  EXPECT_NE(summary.find(wholeEntry(file, false)), std::string::npos) << summary;
}

}  // namespace
