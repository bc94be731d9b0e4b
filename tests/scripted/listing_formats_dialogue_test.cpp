// Whole crawls of scripted servers that list in other ways than Unix LIST:
// MLSD (its facts, its refusal under Listing=auto and Listing=mlsd, the loop
// rule of its unique values) and the LIST formats of VMS, MVS, OS/400 and
// Netware, each from the login to the end marker.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "scripted/dialogue_support.h"

namespace {

using fixture::exactly;
using fixture::ScriptedServer;
using fixture::TorvaneRun;

std::string line(const char* date, const char* time, const std::string& size, const std::string& path) {
  char head[64];
  std::snprintf(head, sizeof head, "%10s %5s %12s ", date, time, size.c_str());
  return head + path + "\r\n";
}

// The FEAT of an MLSD server whose facts can be chosen.
constexpr const char* MlstFeatures =
    "211-Features:\r\n MLST type*;size*;modify*;perm*;unique*;\r\n UTF8\r\n211 End\r\n";

ScriptedServer& loginMlsd(ScriptedServer& s) {
  return dialogue::loginOnly(s)
      .on(exactly("FEAT"), MlstFeatures)
      .on(exactly("OPTS UTF8 ON"), "200 UTF8 on\r\n")
      .on(exactly("OPTS MLST type;size;modify;perm;unique;"), "200 MLST OPTS type;size;modify;perm;unique;\r\n")
      .on(exactly("SYST"), "215 UNIX Type: L8\r\n");
}

using fixture::count;

// The facts as the report shows them: modify in UTC with its seconds
// dropped, a size, the perm of a directory that cannot be listed, a link
// never descended, cdir and pdir left out, the name byte for byte behind
// the first blank (leading blanks and all).
TEST(MlsdDialogue, FactsGiveTheReportAndTheLoopIsCutAtItsFirstRepeat) {
  ScriptedServer s;
  loginMlsd(s)
      .on("PORT ", "200 ok\r\n")
      .onList(exactly("MLSD /"), "150 here\r\n",
              dialogue::listing("type=cdir;unique=801U1;modify=20260101000000; /\r\n"
                                "type=pdir;unique=801U1;modify=20260101000000; ..\r\n"
                                "Type=DIR;Unique=801U2;Modify=20250314150926.5;perm=flcdmpe; docs\r\n"
                                "type=file;size=1234;modify=20191231235959;perm=adfrw;unique=801U3; readme.txt\r\n"
                                "type=dir;modify=20240229120000;perm=cm;unique=801U4; closed\r\n"
                                "type=OS.unix=slink:/docs;modify=20240101080000;unique=801U5; link\r\n"
                                "size=7;type=file;x.unknown=1;modify=20240102030405;unique=801U6;  two blanks\r\n"),
              "226 done\r\n")
      .on("PORT ", "200 ok\r\n")
      .onList(exactly("MLSD /docs"), "150 here\r\n",
              dialogue::listing("type=cdir;unique=801U2; /docs\r\n"
                                "type=dir;modify=20250101000000;unique=801U7; sub\r\n"),
              "226 done\r\n")
      .on("PORT ", "200 ok\r\n")
      // /docs/sub/back is a link to /docs that the server shows as a folder,
      // with the perm of the link: the repeat counts, not the perm.
      .onList(exactly("MLSD /docs/sub"), "150 here\r\n",
              dialogue::listing("type=dir;modify=20250101000000;perm=adfr;unique=801U2; back\r\n"
                                "type=file;size=5;modify=20250101000000;unique=801U8; f\r\n"),
              "226 done\r\n");
  s.start();
  auto run = TorvaneRun::against(s);
  run.trace(3);
  const auto r = run.run();
  ASSERT_TRUE(r.succeeded()) << r;
  EXPECT_TRUE(s.complete()) << (s.failures().empty() ? "" : s.failures().front());
  EXPECT_EQ(r.report, dialogue::Header + line("03/14/2025", "15:09", "<DIR>", "/docs") +
                          line("12/31/2019", "23:59", "1234", "/readme.txt") +
                          line("02/29/2024", "12:00", "<DIR>", "/closed") +
                          line("01/01/2024", "08:00", "0", "/link -> /docs") +
                          line("01/02/2024", "03:04", "7", "/ two blanks") +
                          line("01/01/2025", "00:00", "<DIR>", "/docs/sub") +
                          line("01/01/2025", "00:00", "<DIR>", "/docs/sub/back") +
                          line("01/01/2025", "00:00", "5", "/docs/sub/f") + dialogue::End);
  EXPECT_EQ(count(s.received(), "LIST"), 0);
  EXPECT_NE(r.err.find("Note: /docs/sub/back is the directory /docs (the same unique value): not descended"),
            std::string::npos)
      << r;
  EXPECT_NE(r.err.find("Note: 1 directory could not be read"), std::string::npos) << r;
  EXPECT_NE(r.trace.find("Can't read directory /closed (its perm fact allows no listing)"), std::string::npos) << r;
}

// MLSD offered by FEAT, refused at the first MLSD: the same directory and
// every other one go on with LIST, after one trace line.
TEST(MlsdDialogue, RefusedUnderAutoGoesOnWithList) {
  for (const char* refusal : {"500 Unknown command\r\n", "501 Syntax error\r\n", "502 Not implemented\r\n"}) {
    ScriptedServer s;
    loginMlsd(s)
        .on("PORT ", "200 ok\r\n")
        .on(exactly("MLSD /"), refusal)
        .onList(exactly("LIST /"), "150 here\r\n", dialogue::listing(fixture::unixLine('d', 0, "pub")),
                "226 done\r\n")
        .on("PORT ", "200 ok\r\n")
        .onList(exactly("LIST /pub"), "150 here\r\n", dialogue::listing(fixture::unixLine('-', 9, "f")),
                "226 done\r\n");
    s.start();
    auto run = TorvaneRun::against(s);
    run.trace(1);
    const auto r = run.run();
    ASSERT_TRUE(r.succeeded()) << refusal << r;
    EXPECT_TRUE(s.complete()) << refusal;
    EXPECT_EQ(r.report, dialogue::Header + line("01/15/2024", "  :  ", "<DIR>", "/pub") +
                            line("01/15/2024", "  :  ", "9", "/pub/f") + dialogue::End)
        << refusal;
    EXPECT_NE(r.trace.find("MLSD refused (" + std::string(refusal, 3) + "): listing with LIST"), std::string::npos)
        << r;
  }
}

// MLSD lines take the same road as LIST lines: a line that gives no entry
// makes the run incomplete and is named, and the listing's entries reach
// the report together once it has ended well.
TEST(MlsdDialogue, ALineNotUnderstoodMakesTheRunIncomplete) {
  ScriptedServer s;
  loginMlsd(s)
      .on("PORT ", "200 ok\r\n")
      .onList(exactly("MLSD /"), "150 here\r\n",
              dialogue::listing("type=file;size=3;modify=20240101000000;unique=a1; kept\r\n"
                                "type=file;size=4;modify=20240101000000;unique=a2;no-blank-before-the-name\r\n"
                                "type=file;size=5;modify=20240101000000;unique=a3; also kept\r\n"),
              "226 done\r\n");
  s.start();
  const auto r = TorvaneRun::against(s).run();
  ASSERT_TRUE(r.exited) << r;
  EXPECT_EQ(r.exitCode, 5) << r;
  EXPECT_TRUE(s.complete()) << (s.failures().empty() ? "" : s.failures().front());
  EXPECT_NE(r.err.find("Incomplete: 1 listing line was not understood\n"), std::string::npos) << r;
  EXPECT_EQ(r.report, dialogue::Header + line("01/01/2024", "00:00", "3", "/kept") +
                          line("01/01/2024", "00:00", "5", "/also kept") + dialogue::End);
}

// A hostile server's facts are never guessed into an entry: a size past 64
// bits, a negative size, no type, a name that is a path or the parent. Each
// is a line not understood, named in the summary; no such directory is
// listed, and the run is incomplete.
TEST(MlsdDialogue, HostileFactsAreLinesNotUnderstood) {
  const std::vector<std::string> hostile = {
      "type=file;size=99999999999999999999999;modify=20240101000000; huge",
      "type=file;size=-5;modify=20240101000000; negative",
      "size=9;modify=20240101000000; untyped",
      "type=dir;modify=20240101000000; a/b",
      "type=file;size=2;modify=20240101000000; a/b/c.txt",
      "type=dir;modify=20240101000000; ../escape",
      "type=dir;modify=20240101000000; ..",
  };
  std::string lines = "type=file;size=3;modify=20240101000000; kept\r\n";
  for (const std::string& l : hostile) lines += l + "\r\n";
  ScriptedServer s;
  loginMlsd(s).on("PORT ", "200 ok\r\n").onList(exactly("MLSD /"), "150 here\r\n", dialogue::listing(lines), "226 done\r\n");
  s.start();
  auto run = TorvaneRun::against(s);
  const auto r = run.run();
  ASSERT_TRUE(r.exited) << r;
  EXPECT_EQ(r.exitCode, 5) << r;
  EXPECT_TRUE(s.complete()) << (s.failures().empty() ? "" : s.failures().front());
  EXPECT_EQ(count(s.received(), "MLSD"), 1) << "a hostile name was listed as a directory";
  EXPECT_EQ(r.report, dialogue::Header + line("01/01/2024", "00:00", "3", "/kept") + dialogue::End);
  EXPECT_NE(r.err.find("Incomplete: " + std::to_string(hostile.size()) + " listing lines were not understood\n"),
            std::string::npos)
      << r;
  std::string summary;
  ASSERT_TRUE(fixture::readWholeFile(run.reportPath() + ".summary.json", summary));
  for (const std::string& l : hostile)
    EXPECT_NE(summary.find("{\"directory\": \"/\", \"line\": \"" + l + "\"}"), std::string::npos) << l << summary;
}

// Only the first MLSD may be refused: once one has listed, a refusal is
// no missing feature but an answer the run cannot go on from, named so.
TEST(MlsdDialogue, ARefusalAfterTheFirstListingEndsTheRun) {
  ScriptedServer s;
  loginMlsd(s)
      .on("PORT ", "200 ok\r\n")
      .onList(exactly("MLSD /"), "150 here\r\n", dialogue::listing("type=dir;unique=d1; pub\r\n"), "226 done\r\n")
      .on("PORT ", "200 ok\r\n")
      .on(exactly("MLSD /pub"), "500 Unknown command\r\n");
  s.start();
  const auto r = TorvaneRun::against(s).run();
  EXPECT_EQ(r.exitCode, 1) << r;
  EXPECT_TRUE(s.complete());
  EXPECT_NE(r.err.find("Error: unexpected reply 500 to MLSD"), std::string::npos) << r;
  EXPECT_EQ(count(s.received(), "LIST"), 0);
}

// Listing=mlsd insists: a server without MLST is asked all the same, and
// its refusal ends the run in its own words.
TEST(MlsdDialogue, RefusedUnderMlsdEndsTheRunWithTheServersWords) {
  ScriptedServer s;
  dialogue::loginUnix(s).on("PORT ", "200 ok\r\n").on(exactly("MLSD /"), "502 Command not implemented here\r\n");
  s.start();
  auto run = TorvaneRun::against(s);
  run.set("Listing", "mlsd");
  const auto r = run.run();
  EXPECT_EQ(r.exitCode, 1) << r;
  EXPECT_TRUE(s.complete());
  EXPECT_NE(r.err.find("Error: the server refused MLSD: 502 Command not implemented here"), std::string::npos) << r;
  EXPECT_EQ(r.report, dialogue::Header);
}

// Listing=list: LIST although FEAT offers MLST, and no OPTS MLST.
TEST(MlsdDialogue, ListSettingListsWithListAlthoughMlstIsOffered) {
  ScriptedServer s;
  dialogue::loginOnly(s)
      .on(exactly("FEAT"), MlstFeatures)
      .on(exactly("OPTS UTF8 ON"), "200 UTF8 on\r\n")
      .on(exactly("SYST"), "215 UNIX Type: L8\r\n")
      .on("PORT ", "200 ok\r\n")
      .onList(exactly("LIST /"), "150 here\r\n", dialogue::listing(fixture::unixLine('-', 9, "f")), "226 done\r\n");
  s.start();
  auto run = TorvaneRun::against(s);
  run.set("Listing", "list");
  const auto r = run.run();
  ASSERT_TRUE(r.succeeded()) << r;
  EXPECT_TRUE(s.complete());
  EXPECT_EQ(r.report, dialogue::Header + line("01/15/2024", "  :  ", "9", "/f") + dialogue::End);
}

// Servers of other worlds, listed by LIST. Subdirectories are asked for by
// the same Unix-like paths as everywhere ("LIST /SUBDIR"): VMS servers
// take them for [SUBDIR], MVS for the partitioned dataset, OS/400 for its
// integrated file system, Netware natively.
struct KindCase {
  const char* name;
  const char* syst;
  const char* help;  // the HELP reply where SYST names no known kind; null for none
  const char* shown;
  std::string rootLines;
  const char* subPath;
  std::string subLines;
  std::string entries;
};

const std::vector<KindCase>& kindCases() {
  static const std::vector<KindCase> cases = {
      {"vms", "215 VMS system type.\r\n", nullptr, "Vms Ucx",
       "Directory DISK$USER:[ANONYMOUS]\r\n\r\n"
       "SUBDIR.DIR;1             1/3         12-JUN-2005 08:05:00  [GROUP,SMITH]   (RWE,RWE,RE,E)\r\n"
       "BUILD.COM;1              1/3          2-JUN-2005 13:47:19  [GROUP,SMITH]   (RWED,RWED,RE,)\r\n\r\n"
       "Total of 2 files, 2/6 blocks.\r\n",
       "/SUBDIR",
       "Directory DISK$USER:[ANONYMOUS.SUBDIR]\r\n\r\n"
       "NOTES.TXT;4              3/3          3-MAR-2026 07:08:09  [GROUP,SMITH]   (RWED,RWED,RE,)\r\n\r\n"
       "Total of 1 file, 3/3 blocks.\r\n",
       line("06/12/2005", "08:05", "<DIR>", "/SUBDIR") + line("06/02/2005", "13:47", "512", "/BUILD.COM;1") +
           line("03/03/2026", "07:08", "1536", "/SUBDIR/NOTES.TXT;4")},
      {"mvs", "215 MVS is the operating system of this server. FTP Server is running on z/OS.\r\n", nullptr,
       "Ibm Mvs",
       "Volume Unit    Referred Ext Used Recfm Lrecl BlkSz Dsorg Dsname\r\n"
       "WORK01 3390   2003/03/17  1   15  FB      80  3120  PO  ACCOUNT.CNTL\r\n"
       "WORK02 3390   2026/12/21  2  120  VB     255 27998  PS  LOGS.DAILY\r\n",
       "/ACCOUNT.CNTL",
       " Name     VV.MM   Created       Changed      Size  Init   Mod   Id\r\n"
       "MEMBER1   01.03 2002/09/12 2002/09/13 12:56    10    10     0 USERID\r\n",
       line("03/17/2003", "  :  ", "<DIR>", "/ACCOUNT.CNTL") + line("12/21/2026", "  :  ", "0", "/LOGS.DAILY") +
           line("09/13/2002", "12:56", "0", "/ACCOUNT.CNTL/MEMBER1")},
      {"os400", "215 OS/400 is the remote operating system. The TCP/IP version is \"V7R4M0\".\r\n",
       "214 Help is available for these commands\r\n", "Unknown",
       "QSYS            77824 02/23/00 15:09:55 *DIR       QOpenSys/\r\n"
       "QDEVELOP        12288 11/05/26 08:15:10 *STMF      report 2026.txt\r\n",
       "/QOpenSys", "QSYS             8192 03/01/21 10:00:00 *STMF      readme\r\n",
       line("02/23/2000", "15:09", "<DIR>", "/QOpenSys") + line("11/05/2026", "08:15", "12288", "/report 2026.txt") +
           line("03/01/2021", "10:00", "8192", "/QOpenSys/readme")},
      {"netware", "215 NETWARE Type: L8\r\n", "214 NetWare FTP server help\r\n", "Unknown",
       "d [RWCEAFMS] supervisor            512       Oct 20  2003    public\r\n"
       "- [R----F--] rhesus             214059       Oct 20  2003    cx.exe\r\n",
       "/public", "- [RWCEAFMS] admin                 1024       Mar 05  2019    readme.txt\r\n",
       line("10/20/2003", "  :  ", "<DIR>", "/public") + line("10/20/2003", "  :  ", "214059", "/cx.exe") +
           line("03/05/2019", "  :  ", "1024", "/public/readme.txt")},
  };
  return cases;
}

class OtherKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(OtherKinds, AreCrawledEndToEnd) {
  const KindCase& c = GetParam();
  ScriptedServer s;
  dialogue::loginOnly(s).on(exactly("FEAT"), dialogue::NoFeatures).on(exactly("SYST"), c.syst);
  if (c.help != nullptr) s.on(exactly("HELP"), c.help);
  s.on("PORT ", "200 ok\r\n")
      .onList(exactly("LIST /"), "150 here\r\n", dialogue::listing(c.rootLines), "226 done\r\n")
      .on("PORT ", "200 ok\r\n")
      .onList(exactly(std::string("LIST ") + c.subPath), "150 here\r\n", dialogue::listing(c.subLines),
              "226 done\r\n");
  s.start();
  const auto r = TorvaneRun::against(s).run();
  ASSERT_TRUE(r.succeeded()) << r;
  EXPECT_TRUE(s.complete()) << (s.failures().empty() ? "" : s.failures().front());
  EXPECT_EQ(r.report, "Directory at: localhost (127.0.0.1) like user: anonymous System: " + std::string(c.shown) +
                          "\r\n\r\n" + c.entries + dialogue::End);
}

INSTANTIATE_TEST_SUITE_P(Kinds, OtherKinds, ::testing::ValuesIn(kindCases()),
                         [](const ::testing::TestParamInfo<KindCase>& p) { return std::string(p.param.name); });

}  // namespace
