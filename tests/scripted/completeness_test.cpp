// A run says it is complete only when it is: the listing of each directory
// reaches the report once and whole, a line of no known shape, a name no
// command can carry, a refused root and a server that answers 425 for ever
// all end in a status that tells, and a server that closes after the last
// transfer leaves a complete run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "ftp/session_options.h"
#include "scripted/dialogue_support.h"

#if defined(__SANITIZE_ADDRESS__)
#define TORVANE_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TORVANE_TEST_ASAN 1
#endif
#endif
#ifndef TORVANE_TEST_ASAN
#define TORVANE_TEST_ASAN 0
#endif

namespace {

using fixture::DataOrder;
using fixture::DataStep;
using fixture::exactly;
using fixture::ScriptedServer;
using fixture::TorvaneRun;
using fixture::unixLine;
using fixture::VirtualTree;

using dialogue::End;
using dialogue::Header;
using dialogue::listing;

using fixture::count;

// The server sends the whole listing, then says the transfer failed; the
// attempt that follows sends it again. Each entry is reported once.
TEST(Completeness, AListingAnswered425AfterItsDataIsReportedOnce) {
  const std::string lines = unixLine('d', 1, "sub") + unixLine('-', 5, "f");
  ScriptedServer s;
  dialogue::loginUnix(s)
      .on("PORT ", "200 ok\r\n")
      .onList(exactly("LIST /"), "150 go\r\n", listing(lines), "425 transfer aborted\r\n")
      .on("PORT ", "200 ok\r\n")
      .onList(exactly("LIST /"), "150 go\r\n", listing(lines), "226 ok\r\n")
      .on("PORT ", "200 ok\r\n")
      .onList(exactly("LIST /sub"), "150 go\r\n", listing(unixLine('-', 7, "g")), "226 ok\r\n");
  s.start();
  auto run = TorvaneRun::against(s);
  const auto r = run.run();
  ASSERT_TRUE(r.succeeded()) << r;
  EXPECT_TRUE(s.complete()) << r;
  EXPECT_EQ(r.report, Header +
                          "01/15/2024   :          <DIR> /sub\r\n"
                          "01/15/2024   :              5 /f\r\n"
                          "01/15/2024   :              7 /sub/g\r\n" +
                          End);
  EXPECT_NE(run.summaryText().find("\"retries\": 1,"), std::string::npos) << run.summaryText();
}

// The last line of a listing ends at the data close, without a line feed;
// also when the close comes well after the line, on its own.
TEST(Completeness, TheLastLineWithoutALineFeedIsTaken) {
  std::string last = unixLine('-', 9, "last");
  last.resize(last.size() - 2);  // no CR LF
  for (const DataOrder order : {DataOrder::CloseThenFinal, DataOrder::FinalThenClose}) {
    SCOPED_TRACE(order == DataOrder::CloseThenFinal ? "close, then 226" : "226, then the close");
    DataStep data = listing(unixLine('-', 5, "f") + last);
    data.order = order;
    ScriptedServer s;
    dialogue::loginUnix(s).on("PORT ", "200 ok\r\n").onList(exactly("LIST /"), "150 go\r\n", data, "226 ok\r\n");
    s.start();
    const auto r = TorvaneRun::against(s).run();
    ASSERT_TRUE(r.succeeded()) << r;
    EXPECT_EQ(r.report, Header + "01/15/2024   :              5 /f\r\n01/15/2024   :              9 /last\r\n" + End);
  }
}

// A line that fits no listing format may be an entry lost: it is traced with
// its directory, named in the summary, and the run is incomplete.
TEST(Completeness, ALineNotUnderstoodMakesTheRunIncomplete) {
  const std::string odd = "?? this fits no listing format at all 12 x";
  ScriptedServer s;
  dialogue::loginUnix(s)
      .on("PORT ", "200 ok\r\n")
      .onList(exactly("LIST /"), "150 go\r\n", listing("total 2\r\n" + unixLine('d', 1, "pub")), "226 ok\r\n")
      .on("PORT ", "200 ok\r\n")
      .onList(exactly("LIST /pub"), "150 go\r\n", listing(odd + "\r\n" + unixLine('-', 5, "f")), "226 ok\r\n");
  s.start();
  auto run = TorvaneRun::against(s);
  run.trace(1);
  const auto r = run.run();
  ASSERT_TRUE(r.exited) << r;
  EXPECT_EQ(r.exitCode, 5) << r;
  EXPECT_NE(r.report.find("5 /pub/f\r\n" + End), std::string::npos) << r;
  EXPECT_NE(r.trace.find("Listing line not understood in /pub: " + odd), std::string::npos) << r;
  EXPECT_NE(r.err.find("Incomplete: 1 listing line was not understood\n"), std::string::npos) << r;
  const std::string summary = run.summaryText();
  EXPECT_NE(summary.find("\"status\": \"incomplete\""), std::string::npos) << summary;
  EXPECT_NE(summary.find("\"lines_not_understood_count\": 1,"), std::string::npos) << summary;
  EXPECT_NE(summary.find("{\"directory\": \"/pub\", \"line\": \"" + odd + "\"}"), std::string::npos) << summary;
}

// Lines servers commonly send are entries, not lines not understood: ISO
// dates, a device's numbers in place of the size, MS-DOS 12-hour times.
TEST(Completeness, CommonLinesAreReadAsEntries) {
  const std::string lines =
      "-rw-r--r--   1 ftp      ftp           123 2020-01-01 10:00 iso\r\n"
      "crw-rw-rw-   1 root     root       1,   3 Jan 15  2024 null\r\n"
      "01-15-24  00:34AM                  512 dos.txt\r\n";
  ScriptedServer s;
  dialogue::loginUnix(s)
      .on("PORT ", "200 ok\r\n")
      .onList(exactly("LIST /"), "150 go\r\n", listing(lines), "226 ok\r\n");
  s.start();
  const auto r = TorvaneRun::against(s).run();
  ASSERT_TRUE(r.succeeded()) << r;
  EXPECT_NE(r.report.find("01/01/2020 10:00          123 /iso\r\n"), std::string::npos) << r;
  EXPECT_NE(r.report.find(" /null\r\n"), std::string::npos) << r;
  EXPECT_NE(r.report.find("01/15/2024 00:34          512 /dos.txt\r\n"), std::string::npos) << r;
  EXPECT_EQ(r.err, "") << r;
}

// A directory whose name holds a CR cannot be named in a command: it is
// given up and named, never sent cut or mangled.
TEST(Completeness, ADirectoryNameNoCommandCanCarryIsGivenUpAndNamed) {
  ScriptedServer s;
  dialogue::loginUnix(s)
      .on("PORT ", "200 ok\r\n")
      .onList(exactly("LIST /"), "150 go\r\n", listing(unixLine('d', 1, "bad\rname") + unixLine('d', 1, "good")),
              "226 ok\r\n")
      .on("PORT ", "200 ok\r\n")
      .onList(exactly("LIST /good"), "150 go\r\n", listing(unixLine('-', 5, "f")), "226 ok\r\n");
  s.start();
  auto run = TorvaneRun::against(s);
  const auto r = run.run();
  ASSERT_TRUE(r.exited) << r;
  EXPECT_TRUE(s.complete()) << r;
  EXPECT_EQ(r.exitCode, 5) << r;
  EXPECT_NE(r.report.find("<DIR> /bad\rname\r\n"), std::string::npos) << r;
  EXPECT_NE(r.report.find("5 /good/f\r\n" + End), std::string::npos) << r;
  // The CR is shown as '?' there: standard error may be a terminal.
  EXPECT_NE(r.err.find("Missing: /bad?name (given up: the name holds a byte no command can carry"),
            std::string::npos)
      << r;
  EXPECT_EQ(s.received().find("bad\r"), std::string::npos);
}

// Names are the server's bytes, whole: never cut at 255 bytes (NTFS allows
// 255 UTF-16 units, 280 bytes for 140 Cyrillic letters) nor at a NUL. A
// directory whose name no command can carry (a NUL, or too long for the
// command area) is reported, given up and named; the rest is listed.
TEST(Completeness, NamesAreReportedWholeAndTheUnsendableAreGivenUp) {
  std::string cyrillic;
  for (int i = 0; i < 140; ++i) cyrillic += "\xD0\xB6";
  const std::string nul("pub\0old", 7);
  const std::string longFile(2000, 'f');
  const std::string tooLong(1100, 'd');
  struct Case {
    const char* name;
    std::string root;                  // the root's listing
    std::string subdirectory;          // the one directory listed after it, "" for none
    std::vector<std::string> reported;  // report lines' ends, in order
    int exitCode;
    std::string missing;               // the start of its Missing line, "" for none
  };
  const Case cases[] = {
      {"a NUL: /pub is listed once, pub\\0old is given up", unixLine('d', 1, "pub") + unixLine('d', 1, nul), "/pub",
       {"<DIR> /pub\r\n", "<DIR> /" + nul + "\r\n", "5 /pub/f\r\n"}, 5,
       "Missing: /pub\\0old (given up: the name holds a byte no command can carry"},
      {"280 bytes of Cyrillic", unixLine('d', 1, cyrillic), "/" + cyrillic,
       {"<DIR> /" + cyrillic + "\r\n", "5 /" + cyrillic + "/f\r\n"}, 0, ""},
      {"a file name of 2000 bytes", unixLine('-', 9, longFile), "", {"9 /" + longFile + "\r\n"}, 0, ""},
      // A file needs no command: reported whole, nothing is lost.
      {"a file name holding a NUL", unixLine('-', 9, "a") + unixLine('-', 9, std::string("a\0b", 3)), "",
       {"9 /a\r\n", "9 /" + std::string("a\0b", 3) + "\r\n"}, 0, ""},
      {"a directory name too long for a command", unixLine('d', 1, tooLong) + unixLine('d', 1, "pub"), "/pub",
       {"<DIR> /" + tooLong + "\r\n", "<DIR> /pub\r\n", "5 /pub/f\r\n"}, 5,
       "Missing: /" + tooLong + " (given up: the path is too long for a command"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer s;
    dialogue::loginUnix(s).on("PORT ", "200 ok\r\n").onList(exactly("LIST /"), "150 go\r\n", listing(c.root), "226 ok\r\n");
    if (!c.subdirectory.empty()) {
      s.on("PORT ", "200 ok\r\n")
          .onList(exactly("LIST " + c.subdirectory), "150 go\r\n", listing(unixLine('-', 5, "f")), "226 ok\r\n");
    }
    s.start();
    auto run = TorvaneRun::against(s);
    const auto r = run.run();
    ASSERT_TRUE(r.exited) << r;
    EXPECT_TRUE(s.complete()) << r;
    EXPECT_EQ(r.exitCode, c.exitCode) << r;
    std::size_t at = 0;
    for (const std::string& line : c.reported) {
      at = r.report.find(line, at);
      ASSERT_NE(at, std::string::npos) << line.substr(0, 40) << r;
    }
    EXPECT_EQ(r.reportLines().size(), 2 + c.reported.size() + 1) << r;
    if (c.missing.empty()) {
      EXPECT_EQ(r.err, "") << r;
    } else {
      EXPECT_NE(r.err.find(c.missing), std::string::npos) << r;
    }
    if (c.exitCode == 5) {
      EXPECT_NE(run.summaryText().find("\"status\": \"incomplete\""), std::string::npos) << run.summaryText();
    }
    // Nothing cut was ever asked for.
    EXPECT_EQ(count(s.received(), "LIST "), c.subdirectory.empty() ? 1 : 2) << s.received();
  }
}

// A refused root is no empty inventory: an error with the server's words.
TEST(Completeness, ARefusedRootIsAnErrorWithTheServersReply) {
  ScriptedServer s;
  dialogue::loginUnix(s).on("PORT ", "200 ok\r\n").on(exactly("LIST /"), "550 Permission denied\r\n");
  s.start();
  auto run = TorvaneRun::against(s);
  const auto r = run.run();
  ASSERT_TRUE(r.exited) << r;
  EXPECT_EQ(r.exitCode, 1) << r;
  EXPECT_NE(r.err.find("Error: The server refused the listing of /: 550 Permission denied\n"), std::string::npos)
      << r;
  EXPECT_EQ(r.report, Header);
  EXPECT_NE(run.summaryText().find("\"status\": \"failed\""), std::string::npos) << run.summaryText();
}

// Some servers close as soon as the last transfer is done. Nothing is left
// to list, so the run is complete, and no PORT is sent for nothing.
TEST(Completeness, AServerThatClosesAfterTheLastTransferLeavesACompleteRun) {
  for (const auto order : {fixture::DataOrder::CloseThenFinal, fixture::DataOrder::FinalThenClose}) {
    SCOPED_TRACE(static_cast<int>(order));
    ScriptedServer s;
    dialogue::loginUnix(s)
        .on("PORT ", "200 ok\r\n")
        .onList(exactly("LIST /"), "150 go\r\n", listing(unixLine('-', 5, "f"), order), "226 ok\r\n")
        .close();
    s.start();
    const auto r = TorvaneRun::against(s).run();
    ASSERT_TRUE(r.succeeded()) << r;
    EXPECT_EQ(r.report, Header + "01/15/2024   :              5 /f\r\n" + End);
    EXPECT_EQ(count(s.received(), "PORT "), 1) << s.received();
  }
}

// Retry=0 against a server that answers 425 for ever: the attempts are
// spaced out, and 425 replies are no progress, so the Timeout ends the run.
TEST(Completeness, EndlessRefusalsAreSpacedOutAndEndAtTheTimeout) {
  // In every mode: a data connection made and then refused is no progress,
  // whoever opened it (auto goes passive after the first 425).
  for (const char* mode : {"active", "passive", "auto"}) {
    SCOPED_TRACE(mode);
    VirtualTree tree;
    tree.listings["/"] = unixLine('-', 5, "f");
    tree.refuseEvery = 1;
    ScriptedServer s;
    dialogue::loginUnix(s).serve(tree);
    s.start();
    auto run = TorvaneRun::against(s);
    run.retry(0).timeout(4);
    run.set("Mode", mode);
    const auto r = run.run();
    ASSERT_TRUE(r.exited) << r;
    EXPECT_EQ(r.exitCode, 1) << r;
    EXPECT_NE(r.err.find("Timeout: no reply from server in 4 seconds"), std::string::npos) << r;
    // Three at once, then after 1 s and 2 s more: a handful, never a storm.
    EXPECT_GE(s.listCount(), 4) << r;
    EXPECT_LE(s.listCount(), 7) << r;
  }
}

// The Timeout counts the time without progress, not the time since the
// start, nor idle time added up: each pause is more than two seconds and
// less than the Timeout of four, and the crawl takes twice the Timeout.
TEST(Completeness, TheTimeoutCountsIdleTimeOnly) {
  constexpr int Directories = 4;
  std::string root;
  for (int i = 0; i < Directories; ++i) root += unixLine('d', 1, "d" + std::to_string(i));
  ScriptedServer s;
  dialogue::loginUnix(s)
      .on("PORT ", "200 ok\r\n")
      .onList(exactly("LIST /"), "150 go\r\n", listing(root), "226 ok\r\n");
  for (int i = 0; i < Directories; ++i) {
    s.on("PORT ", "200 ok\r\n")
        .pause(std::chrono::milliseconds(2200))
        .onList(exactly("LIST /d" + std::to_string(i)), "150 go\r\n", listing(unixLine('-', 1, "f")), "226 ok\r\n");
  }
  s.start();
  auto run = TorvaneRun::against(s);
  run.timeout(4);
  const auto r = run.run();
  ASSERT_TRUE(r.succeeded()) << r;
  EXPECT_TRUE(s.complete()) << r;
  EXPECT_EQ(r.reportLines().size(), 2u + 2 * Directories + 1);
}

// The options go with LIST by default on a Unix server; one that refuses
// them at the root is listed without them from then on, with a trace line.
TEST(Completeness, ListOptionsRefusedAtTheRootAreDropped) {
  ScriptedServer s;
  dialogue::loginUnix(s)
      .on("PORT ", "200 ok\r\n")
      .on(exactly("LIST -a /"), "501 Unknown option\r\n")
      .on("PORT ", "200 ok\r\n")
      .onList(exactly("LIST /"), "150 go\r\n", listing(unixLine('d', 1, "pub") + unixLine('-', 5, ".hidden")),
              "226 ok\r\n")
      .on("PORT ", "200 ok\r\n")
      .onList(exactly("LIST /pub"), "150 go\r\n", listing(unixLine('-', 1, "f")), "226 ok\r\n");
  s.start();
  auto run = TorvaneRun::against(s);
  run.unset("ListOptions").trace(1);
  const auto r = run.run();
  ASSERT_TRUE(r.succeeded()) << r;
  EXPECT_TRUE(s.complete()) << r;
  EXPECT_NE(r.trace.find("LIST -a refused at the root (501 Unknown option): listing without options"),
            std::string::npos)
      << r;
  EXPECT_NE(r.report.find("5 /.hidden\r\n"), std::string::npos) << r;
}

// A listing may not give more than ListingLimit lines, entries, lines not
// understood and lines that are no entries alike: past it the directory is
// given up and named, what it gave is dropped, its data connection closed,
// and the run goes on with the next directory. A server that streams
// entries for ever, one that sends nothing but lines no format fits or
// lines that are no entries, one that sends one line without end, and one
// whose listing ends just past the limit all end so.
TEST(ListingLimit, AListingPastItIsGivenUpAndTheRunGoesOn) {
  constexpr int Limit = 1000;
  struct Case {
    const char* name;
    DataStep data;
    const char* final;
    bool passive = false;  // the client's own connection is the one it closes
  };
  std::string justPast;
  for (int i = 0; i <= Limit; ++i) justPast += unixLine('-', 1, "f" + std::to_string(i));
  const Case cases[] = {
      {"entries for ever", {.endless = unixLine('-', 7, "again")}, "426 Connection closed; transfer aborted.\r\n"},
      {"lines not understood for ever", {.lines = unixLine('-', 3, "first"), .endless = "?? no format fits this\r\n"},
       "426 Connection closed; transfer aborted.\r\n"},
      {"lines that are no entries for ever", {.lines = unixLine('-', 3, "first"), .endless = "total 0\r\n.\r\n\r\n"},
       "426 Connection closed; transfer aborted.\r\n"},
      // Each 9999 bytes of it dropped count as a line.
      {"one line that never ends", {.lines = unixLine('-', 3, "first"), .endless = std::string(4096, 'x')},
       "426 Connection closed; transfer aborted.\r\n"},
      {"one line past it, then the end", {.lines = justPast, .order = DataOrder::FinalThenClose}, "226 ok\r\n"},
      {"entries for ever, in passive mode", {.endless = unixLine('-', 7, "again")},
       "426 Connection closed; transfer aborted.\r\n", true},
  };
  for (const Case& c : cases) {
    ScriptedServer s;
    const auto dataCommand = [&]() -> ScriptedServer& { return c.passive ? s.onEpsv() : s.on("PORT ", "200 ok\r\n"); };
    dialogue::loginUnix(s);
    dataCommand().onList(exactly("LIST /"), "150 go\r\n", listing(unixLine('d', 1, "big") + unixLine('d', 1, "small")),
                         "226 ok\r\n");
    dataCommand().onList(exactly("LIST /big"), "150 go\r\n", c.data, c.final);
    dataCommand().onList(exactly("LIST /small"), "150 go\r\n", listing(unixLine('-', 5, "f")), "226 ok\r\n");
    s.start();
    auto run = TorvaneRun::against(s);
    run.set("ListingLimit", Limit).set("Mode", c.passive ? "passive" : "active").trace(1);
    const auto r = run.run();
    ASSERT_TRUE(r.exited) << c.name << r;
    EXPECT_EQ(r.exitCode, 5) << c.name << r;
    EXPECT_TRUE(s.complete()) << c.name << (s.failures().empty() ? "" : s.failures().front());
    EXPECT_EQ(r.report, Header + "01/15/2024   :          <DIR> /big\r\n01/15/2024   :          <DIR> /small\r\n" +
                            "01/15/2024   :              5 /small/f\r\n" + End)
        << c.name;
    EXPECT_NE(r.err.find("Missing: /big (given up: its listing passed 1000 lines (ListingLimit))"), std::string::npos)
        << c.name << r;
    EXPECT_NE(r.trace.find("Listing of /big passed 1000 lines, given up"), std::string::npos) << c.name << r;
    const std::string summary = run.summaryText();
    EXPECT_NE(summary.find("\"given_up\": 1"), std::string::npos) << c.name << summary;
    // What the given-up listing held is not in the summary either.
    EXPECT_LE(summary.size(), 64u * 1024) << c.name;
  }
}

// Against the default ListingLimit, with names as long as a name can be
// and Resume on (its state file takes a copy of a listing that ends): a
// server that streams one listing for ever, and one whose listing ends at
// the limit. The run ends by itself, and its peak resident size stays under
// 512 MiB. Without the sanitizers an address-space limit holds it there as
// well (an allocation past it would abort the run); they reserve terabytes
// of address space, so with them their own RSS limit holds it.
TEST(ListingLimit, TheLargestListingStaysWithinTheMemoryBound) {
  constexpr long BoundKilobytes = 512L * 1024;
  const char* python = "/usr/bin/python3";
  if (::access(python, X_OK) != 0) GTEST_SKIP() << "needs python3 to measure the peak";
  const std::string line = unixLine('-', 4096, std::string(250, 'n'));
  std::string atTheLimit;
  atTheLimit.reserve(static_cast<std::size_t>(DefaultListingLimit) * (line.size() + 8));
  for (int i = 0; i < DefaultListingLimit; ++i)
    atTheLimit += unixLine('-', 4096, std::string(242, 'n') + std::to_string(10000000 + i));
  struct Case {
    const char* name;
    DataStep data;
    const char* final;
    int exitCode;
  };
  const Case cases[] = {
      {"endless", {.endless = line}, "426 Connection closed; transfer aborted.\r\n", 5},
      {"at the limit", {.lines = atTheLimit}, "226 ok\r\n", 0},
  };
  for (const Case& c : cases) {
    ScriptedServer s;
    dialogue::loginUnix(s).on("PORT ", "200 ok\r\n").onList(exactly("LIST /"), "150 go\r\n", c.data, c.final);
    s.start();
    auto run = TorvaneRun::against(s);
    run.set("Resume", 1);
    const std::string peakFile = run.root() + "/peak";
    std::vector<std::string> launcher = {python, std::string(TORVANE_SOURCE_DIR) + "/tests/support/peak_memory.py",
                                         peakFile, "--"};
#if TORVANE_TEST_ASAN
    // The sanitizer holds freed blocks back (256 MiB by default) to catch
    // late uses, and their high-water mark stays resident: memory of its
    // own, not the program's. Its RSS limit stands in for the address-space
    // one, so a listing that grows without bound is killed at the bound.
    const char* given = std::getenv("ASAN_OPTIONS");
    launcher.insert(launcher.end(), {"/usr/bin/env", "ASAN_OPTIONS=" + std::string(given != nullptr ? given : "") +
                                                         (given != nullptr && *given != '\0' ? ":" : "") +
                                                         "quarantine_size_mb=0:hard_rss_limit_mb=" +
                                                         std::to_string(BoundKilobytes / 1024)});
#else
    if (::access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "needs prlimit (util-linux)";
    launcher.insert(launcher.end(), {"/usr/bin/prlimit", "--as=" + std::to_string(BoundKilobytes * 1024), "--"});
#endif
    run.launcher(launcher);
    const auto r = run.run();
    ASSERT_TRUE(r.exited) << c.name << r;
    EXPECT_EQ(r.exitCode, c.exitCode) << c.name << r;
    if (c.exitCode == 5) {
      EXPECT_NE(r.err.find("Missing: / (given up: its listing passed " + std::to_string(DefaultListingLimit) +
                           " lines (ListingLimit))"),
                std::string::npos)
          << c.name << r;
    } else {
      EXPECT_EQ(count(r.report, "\n"), DefaultListingLimit + 3) << c.name;  // the header's two lines and the end
    }
    std::string peak;
    ASSERT_TRUE(fixture::readWholeFile(peakFile, peak)) << c.name;
    EXPECT_LT(std::stol(peak), BoundKilobytes) << c.name;
    std::printf("%s: peak resident size %s KiB\n", c.name, peak.substr(0, peak.size() - 1).c_str());
  }
}

}  // namespace
