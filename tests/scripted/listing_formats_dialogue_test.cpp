// Whole crawls of scripted servers that list in other ways than Unix LIST:
// MLSD (its facts, its refusal under Listing=auto and Listing=mlsd, the loop
// rule of its unique values) and the LIST formats of VMS, MVS, OS/400 and
// Netware, each from the login to the end marker; MVS and OS/400, which no
// real server here can be, over whole trees of every shape they list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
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
      .on(exactly("MLST /"), "250-Listing /\r\n type=dir;unique=801U1;modify=20260101000000; /\r\n250 End.\r\n")
      .on(exactly("SYST"), "215 UNIX Type: L8\r\n");
}

using fixture::count;

// The facts as the report shows them: modify in UTC with its seconds
// dropped, a size, the perm of a directory that cannot be listed, a link
// never descended, cdir and pdir left out, the name byte for byte behind
// the first blank (leading blanks and a leading tab and all).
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
                                "size=7;type=file;x.unknown=1;modify=20240102030405;unique=801U6;  two blanks\r\n"
                                "type=file;size=3;modify=20240102030405;unique=801U9; \ttab first\r\n"),
              "226 done\r\n")
      .on("PORT ", "200 ok\r\n")
      .onList(exactly("MLSD /docs"), "150 here\r\n",
              dialogue::listing("type=cdir;unique=801U2; /docs\r\n"
                                "type=dir;modify=20250101000000;unique=801U7; sub\r\n"),
              "226 done\r\n")
      .on("PORT ", "200 ok\r\n")
      // /docs/sub/back is a link to /docs that the server shows as a folder,
      // with the perm of the link: the repeat counts, not the perm. top is
      // a link to the root, known by the unique value MLST / gave.
      .onList(exactly("MLSD /docs/sub"), "150 here\r\n",
              dialogue::listing("type=dir;modify=20250101000000;perm=adfr;unique=801U2; back\r\n"
                                "type=dir;modify=20250101000000;unique=801u1; top\r\n"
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
                          line("01/02/2024", "03:04", "3", "/\ttab first") +
                          line("01/01/2025", "00:00", "<DIR>", "/docs/sub") +
                          line("01/01/2025", "00:00", "<DIR>", "/docs/sub/back") +
                          line("01/01/2025", "00:00", "<DIR>", "/docs/sub/top") +
                          line("01/01/2025", "00:00", "5", "/docs/sub/f") + dialogue::End);
  EXPECT_NE(r.err.find("Note: /docs/sub/top is the directory / (the same unique value): not descended"),
            std::string::npos)
      << r;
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

// Only the first MLSD may be refused as a command: once one has listed, a
// 500, 501 or 502 refuses that directory alone (pyftpdlib answers "501 No
// such directory." for a folder gone since its parent was listed). It is
// named with the server's words, MLSD goes on, and the run is complete.
TEST(MlsdDialogue, ARefusalAfterTheFirstListingRefusesThatDirectoryOnly) {
  for (const char* refusal : {"500 Unknown command\r\n", "501 No such directory.\r\n", "502 Not here\r\n"}) {
    ScriptedServer s;
    loginMlsd(s)
        .on("PORT ", "200 ok\r\n")
        .onList(exactly("MLSD /"), "150 here\r\n",
                dialogue::listing("type=dir;unique=d1;modify=20250101000000; pub\r\n"
                                  "type=dir;unique=d2;modify=20250101000000; zed\r\n"),
                "226 done\r\n")
        .on("PORT ", "200 ok\r\n")
        .on(exactly("MLSD /pub"), refusal)
        .on("PORT ", "200 ok\r\n")
        .onList(exactly("MLSD /zed"), "150 here\r\n",
                dialogue::listing("type=file;size=9;modify=20250101000000;unique=f1; f\r\n"), "226 done\r\n");
    s.start();
    auto run = TorvaneRun::against(s);
    const auto r = run.run();
    const std::string words(refusal, std::strlen(refusal) - 2);
    EXPECT_EQ(r.exitCode, 0) << words << r;
    EXPECT_TRUE(s.complete()) << words;
    EXPECT_EQ(r.report, dialogue::Header + line("01/01/2025", "00:00", "<DIR>", "/pub") +
                            line("01/01/2025", "00:00", "<DIR>", "/zed") + line("01/01/2025", "00:00", "9", "/zed/f") +
                            dialogue::End)
        << words;
    EXPECT_NE(r.err.find("Missing: /pub (refused: " + words + ")\n"), std::string::npos) << r;
    EXPECT_EQ(count(s.received(), "LIST"), 0) << words;
    std::string summary;
    ASSERT_TRUE(fixture::readWholeFile(run.reportPath() + ".summary.json", summary));
    EXPECT_NE(summary.find("\"refused\": 1,"), std::string::npos) << summary;
  }
}

// The walk's start goes into MLST as it goes into every listing command:
// a Path whose bytes no command can carry (a CR LF given with --path) is
// not asked for, and the run goes on to give the start up, as its listing
// would, with the reason.
TEST(MlsdDialogue, AStartPathNoCommandCanCarryIsNeverSent) {
  ScriptedServer s;
  dialogue::loginOnly(s)
      .on(exactly("FEAT"), MlstFeatures)
      .on(exactly("OPTS UTF8 ON"), "200 UTF8 on\r\n")
      .on(exactly("OPTS MLST type;size;modify;perm;unique;"), "200 MLST OPTS type;size;modify;perm;unique;\r\n")
      .on(exactly("SYST"), "215 UNIX Type: L8\r\n");
  s.start();
  auto run = TorvaneRun::against(s);
  run.arguments({"--path", "/pub\r\nDELE readme.txt", run.iniPath()});
  const auto r = run.run();
  EXPECT_NE(r.exitCode, 0) << r;
  EXPECT_NE(r.err.find("the name holds a byte no command can carry"), std::string::npos) << r;
  EXPECT_EQ(s.received().find("DELE"), std::string::npos) << s.received();
  EXPECT_EQ(s.received().find("\nMLST "), std::string::npos) << s.received();
  EXPECT_TRUE(s.failures().empty()) << s.failures().front() << r;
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
       "BUILD.COM;1              1/3          2-JUN-2005 13:47:19  [GROUP,SMITH]   (RWED,RWED,RE,)\r\n"
       "LONG_FILE_NAME_THAT_DOES_NOT_FIT.TXT;12\r\n"
       "                         5/6          2-JUN-2005 13:47:19  [GROUP,SMITH]   (RWED,RWED,RE,)\r\n\r\n"
       "Total of 3 files, 7/12 blocks.\r\n",
       "/SUBDIR",
       "Directory DISK$USER:[ANONYMOUS.SUBDIR]\r\n\r\n"
       "NOTES.TXT;4              3/3          3-MAR-2026 07:08:09  [GROUP,SMITH]   (RWED,RWED,RE,)\r\n"
       "NOTIME.TXT;1  2KB  7-JAN-2000  [GROUP,SMITH]  (RWED,RWED,RE,)\r\n\r\n"
       "Total of 2 files, 7/7 blocks.\r\n",
       line("06/12/2005", "08:05", "<DIR>", "/SUBDIR") + line("06/02/2005", "13:47", "512", "/BUILD.COM;1") +
           line("06/02/2005", "13:47", "2560", "/LONG_FILE_NAME_THAT_DOES_NOT_FIT.TXT;12") +
           line("03/03/2026", "07:08", "1536", "/SUBDIR/NOTES.TXT;4") +
           line("01/07/2000", "  :  ", "2048", "/SUBDIR/NOTIME.TXT;1")},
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

// What the whole crawl of a server of another world must give: every path
// listed that the report shows as a directory, every entry in the report in
// its order, exit 0, and no line counted as not understood.
void expectCompleteCrawl(ScriptedServer& s, const fixture::VirtualTree& tree, const std::string& system,
                         const std::string& entries) {
  s.serve(tree);
  s.start();
  const auto r = TorvaneRun::against(s).run();
  ASSERT_TRUE(r.succeeded()) << r;
  EXPECT_TRUE(s.failures().empty()) << s.failures().front() << r;
  EXPECT_EQ(r.err.find("not understood"), std::string::npos) << r;
  EXPECT_EQ(r.report, "Directory at: localhost (127.0.0.1) like user: anonymous System: " + system + "\r\n\r\n" +
                          entries + dialogue::End);
  std::vector<std::string> listed = s.listed();
  std::vector<std::string> wanted;
  for (const auto& [path, lines] : tree.listings) wanted.push_back(path);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, wanted);
}

// An MVS server: the datasets of the root, each organisation and the lines
// of those not on disk; a partitioned dataset is a directory whose listing
// is its member list, with ISPF statistics and without, as load modules, as
// names alone. Sizes are no byte counts there, so every size is 0.
TEST(MvsDialogue, DatasetsAndMembersAreCrawledCompletely) {
  fixture::VirtualTree tree;
  tree.listings["/"] =
      "Volume Unit    Referred Ext Used Recfm Lrecl BlkSz Dsorg Dsname\r\n"
      "WORK01 3390   2003/03/17  1   15  FB      80  3120  PO  ACCOUNT.CNTL\r\n"
      "WORK01 3390   2026/12/21  1    3  U        0  6144  PO-E  ACCOUNT.LOAD\r\n"
      "WORK02 3390   2026/12/21  2  120  VB     255 27998  PS  ACCOUNT.LOGS\r\n"
      "WORK03 3390   **NONE**    1    1  FB      80  3120  PO  ACCOUNT.NAMES\r\n"
      "                                                  VSAM  ACCOUNT.KSDS\r\n"
      "VSAM01 3390   2026/12/20                          VSAM  ACCOUNT.KSDS.DATA\r\n"
      "VSAM01 3390                                       VSAM  ACCOUNT.KSDS.INDEX\r\n"
      "T01234 Tape                                             ACCOUNT.BACKUP.G0012V00\r\n"
      "ARCIVE Not Direct Access Device                         ACCOUNT.ARCHIVE\r\n"
      "Migrated                                                ACCOUNT.OLD\r\n";
  tree.listings["/ACCOUNT.CNTL"] =
      " Name     VV.MM   Created       Changed      Size  Init   Mod   Id\r\n"
      "JCL1      01.03 2002/09/12 2002/09/13 12:56    10    10     0 USERID\r\n"
      "$SETUP    01.00 2026/12/01 2026/12/02 08:00:11  120   120     0 IBMUSER\r\n"
      "NOSTATS\r\n";
  tree.listings["/ACCOUNT.LOAD"] =
      " Name      Size   TTR   Alias-of AC--------- Attributes--------- Amode Rmode\r\n"
      "PROGA     000A18  00000A      00 FO             RN RU            31    ANY\r\n"
      "PROGB     001000  00000F PROGA  00 FO             RN RU            31    ANY\r\n";
  tree.listings["/ACCOUNT.NAMES"] = "ALPHA\r\nBETA\r\n#GAMMA\r\n";
  ScriptedServer s;
  dialogue::loginOnly(s)
      .on(exactly("FEAT"), dialogue::NoFeatures)
      .on(exactly("SYST"), "215 MVS is the operating system of this server. FTP Server is running on z/OS.\r\n");
  expectCompleteCrawl(s, tree, "Ibm Mvs",
                      line("03/17/2003", "  :  ", "<DIR>", "/ACCOUNT.CNTL") +
                          line("12/21/2026", "  :  ", "<DIR>", "/ACCOUNT.LOAD") +
                          line("12/21/2026", "  :  ", "0", "/ACCOUNT.LOGS") +
                          line("", "  :  ", "<DIR>", "/ACCOUNT.NAMES") + line("", "  :  ", "0", "/ACCOUNT.KSDS") +
                          line("12/20/2026", "  :  ", "0", "/ACCOUNT.KSDS.DATA") +
                          line("", "  :  ", "0", "/ACCOUNT.KSDS.INDEX") +
                          line("", "  :  ", "0", "/ACCOUNT.BACKUP.G0012V00") +
                          line("", "  :  ", "0", "/ACCOUNT.ARCHIVE") + line("", "  :  ", "0", "/ACCOUNT.OLD") +
                          line("09/13/2002", "12:56", "0", "/ACCOUNT.CNTL/JCL1") +
                          line("12/02/2026", "08:00", "0", "/ACCOUNT.CNTL/$SETUP") +
                          line("", "  :  ", "0", "/ACCOUNT.CNTL/NOSTATS") +
                          line("", "  :  ", "2584", "/ACCOUNT.LOAD/PROGA") +
                          line("", "  :  ", "4096", "/ACCOUNT.LOAD/PROGB") +
                          line("", "  :  ", "0", "/ACCOUNT.NAMES/ALPHA") +
                          line("", "  :  ", "0", "/ACCOUNT.NAMES/BETA") +
                          line("", "  :  ", "0", "/ACCOUNT.NAMES/#GAMMA"));
}

// One OS/400 line as the server pads it: owner (blank for an anonymous
// session), size (blank for a member), date and time in the job's format,
// object type, name.
std::string os400Line(const char* owner, const char* size, const char* date, const char* time, const char* type,
                      const char* name) {
  char head[80];
  std::snprintf(head, sizeof head, "%-10s %10s %-8s %8s %-10s ", owner, size, date, time, type);
  return head + std::string(name) + "\r\n";
}

// An OS/400 server whose job writes dates day first with '.': the
// integrated file system's directories and stream files, a folder, the
// library file system with a library whose listing shows its database
// files and their members (FILE.FILE/MEMBER.MBR, reported under the file,
// which is never listed itself), and an anonymous listing without owners.
TEST(Os400Dialogue, LibrariesFilesAndMembersAreCrawledCompletely) {
  fixture::VirtualTree tree;
  tree.listings["/"] = os400Line("QSYS", "77824", "23.02.00", "15:09:55", "*DIR", "QOpenSys/") +
                       os400Line("QSYS", "4096", "18.09.06", "11:25:35", "*FLR", "QDLS/") +
                       os400Line("QSYS", "2048", "05.11.26", "08:15:10", "*LIB", "QSYS.LIB/") +
                       os400Line("QDEVELOP", "12288", "05.11.26", "08:15:10", "*STMF", "report 2026.txt");
  tree.listings["/QOpenSys"] = os400Line("", "8192", "01.03.21", "10:00:00", "*STMF", "readme") +
                               os400Line("", "12", "01.03.21", "10:00:00", "*SYMLNK", "current");
  tree.listings["/QDLS"] = os400Line("QDOC", "1536", "31.12.99", "23:59:59", "*DOC", "OLDMEMO.TXT");
  tree.listings["/QSYS.LIB"] = os400Line("QSYS", "53248", "14.07.25", "09:12:44", "*LIB", "MYLIB.LIB");
  tree.listings["/QSYS.LIB/MYLIB.LIB"] =
      os400Line("QPGMR", "36864", "28.04.04", "10:03:40", "*FILE", "QCLSRC.FILE") +
      os400Line("QPGMR", "", "", "", "*MEM", "QCLSRC.FILE/MBR1.MBR") +
      os400Line("QPGMR", "", "", "", "*MEM", "QCLSRC.FILE/MBR2.MBR") +
      os400Line("QPGMR", "135168", "13.12.26", "16:45:00", "*PGM", "HELLO.PGM") +
      os400Line("QPGMR", "5263360", "06.11.97", "12:27:39", "*FILE", "BACKUP.FILE");
  ScriptedServer s;
  dialogue::loginOnly(s)
      .on(exactly("FEAT"), dialogue::NoFeatures)
      .on(exactly("SYST"), "215 OS/400 is the remote operating system. The TCP/IP version is \"V7R4M0\".\r\n")
      .on(exactly("HELP"), "214 Help is available for these commands\r\n");
  expectCompleteCrawl(s, tree, "Unknown",
                      line("02/23/2000", "15:09", "<DIR>", "/QOpenSys") +
                          line("09/18/2006", "11:25", "<DIR>", "/QDLS") +
                          line("11/05/2026", "08:15", "<DIR>", "/QSYS.LIB") +
                          line("11/05/2026", "08:15", "12288", "/report 2026.txt") +
                          line("03/01/2021", "10:00", "8192", "/QOpenSys/readme") +
                          line("03/01/2021", "10:00", "12", "/QOpenSys/current") +
                          line("12/31/1999", "23:59", "1536", "/QDLS/OLDMEMO.TXT") +
                          line("07/14/2025", "09:12", "<DIR>", "/QSYS.LIB/MYLIB.LIB") +
                          line("04/28/2004", "10:03", "36864", "/QSYS.LIB/MYLIB.LIB/QCLSRC.FILE") +
                          line("", "  :  ", "0", "/QSYS.LIB/MYLIB.LIB/QCLSRC.FILE/MBR1.MBR") +
                          line("", "  :  ", "0", "/QSYS.LIB/MYLIB.LIB/QCLSRC.FILE/MBR2.MBR") +
                          line("12/13/2026", "16:45", "135168", "/QSYS.LIB/MYLIB.LIB/HELLO.PGM") +
                          line("11/06/1997", "12:27", "5263360", "/QSYS.LIB/MYLIB.LIB/BACKUP.FILE"));
}

}  // namespace
