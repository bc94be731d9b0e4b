// A listing whose only entry is a directory with the listed directory's own
// line: the echo by which some servers answer for a directory they cannot
// read, or a real folder of the same name and times (an MS-DOS listing has
// no permissions to tell them apart). CWD into it decides before anything
// is dropped: entered, it is listed like any other; refused, the directory
// is named unreadable; any other answer gives it up, never silently.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "scripted/dialogue_support.h"

namespace {

using fixture::exactly;
using fixture::RunResult;
using fixture::ScriptedServer;
using fixture::TorvaneRun;

using dialogue::End;
using dialogue::Header;
using dialogue::listing;

const std::string WindowsHeader =
    "Directory at: localhost (127.0.0.1) like user: anonymous System: Windows NT\r\n\r\n";

// An MS-DOS listing line, as a Windows server sends it: no permissions,
// no owner; "<DIR>" or a size.
std::string dosLine(const std::string& sizeOrDir, const std::string& name) {
  char line[160];
  std::snprintf(line, sizeof line, "01-15-24  10:15AM %20s %s\r\n", sizeOrDir.c_str(), name.c_str());
  return line;
}

// A folder the server cannot read, as its parent lists it; the echo
// repeats this very line.
const std::string LockedLine = "d---------    2 0        0            4096 Jan 15  2024 locked\r\n";

// A Windows server whose style switch is refused: it lists MS-DOS lines.
ScriptedServer& loginWindows(ScriptedServer& s) {
  return dialogue::loginOnly(s)
      .on(exactly("FEAT"), dialogue::NoFeatures)
      .on(exactly("SYST"), "215 Windows_NT\r\n")
      .on(exactly("SITE DIRSTYLE"), "500 'SITE DIRSTYLE': command not understood.\r\n");
}

// The echo of the unreadable folder's listing.
ScriptedServer& echoOfLocked(ScriptedServer& s) {
  return s.on("PORT ", "200 ok\r\n").onList(exactly("LIST /locked"), "150 go\r\n", listing(LockedLine), "226 ok\r\n");
}

// A Unix server with one unreadable folder, up to the echo of its listing.
ScriptedServer& lockedEchoed(ScriptedServer& s) {
  dialogue::loginUnix(s)
      .on("PORT ", "200 ok\r\n")
      .onList(exactly("LIST /"), "150 go\r\n", listing(LockedLine), "226 ok\r\n");
  return echoOfLocked(s);
}

struct EchoCase {
  const char* name;
  void (*script)(ScriptedServer&);
  int exitCode;
  std::string report;
  std::string err;    // standard error, whole
  std::string trace;  // what a line of the trace (flags 1 and 64) holds
};

const std::string Unreadable =
    "Note: 1 directory could not be read (unreadable: listed as itself, or as empty)\n"
    "Missing: /locked (unreadable: the listing only repeated the directory itself, and CWD into it was refused: "
    "550 Failed to change directory.)\n";

const EchoCase EchoCases[] = {
    // /photos holds only a folder photos, as unzipping photos.zip on
    // Windows leaves it: every level is listed.
    {"windowsFolderOfItsOwnName",
     [](ScriptedServer& s) {
       loginWindows(s)
           .on("PORT ", "200 ok\r\n")
           .onList(exactly("LIST /"), "125 go\r\n", listing(dosLine("<DIR>", "photos")), "226 ok\r\n")
           .onList(exactly("LIST /photos"), "125 go\r\n", listing(dosLine("<DIR>", "photos")), "226 ok\r\n")
           .on(exactly("CWD /photos/photos"), "250 CWD command successful.\r\n")
           .onList(exactly("LIST /photos/photos"), "125 go\r\n",
                   listing(dosLine("4096", "cat.jpg") + dosLine("<DIR>", "2019")), "226 ok\r\n")
           .onList(exactly("LIST /photos/photos/2019"), "125 go\r\n", listing(dosLine("77", "beach.jpg")),
                   "226 ok\r\n");
     },
     0,
     WindowsHeader + "01/15/2024 10:15        <DIR> /photos\r\n"
                     "01/15/2024 10:15        <DIR> /photos/photos\r\n"
                     "01/15/2024 10:15         4096 /photos/photos/cat.jpg\r\n"
                     "01/15/2024 10:15        <DIR> /photos/photos/2019\r\n"
                     "01/15/2024 10:15           77 /photos/photos/2019/beach.jpg\r\n" +
         End,
     "", "    [s] State: AwaitList (11) -> AwaitEchoCheck (30)"},
    // A name LIST cannot take is entered first, the folder below it too;
    // the check stands the session elsewhere, and each listing enters its
    // own directory by its whole path again.
    {"windowsFolderEnteredFirst",
     [](ScriptedServer& s) {
       loginWindows(s)
           .on("PORT ", "200 ok\r\n")
           .onList(exactly("LIST /"), "125 go\r\n", listing(dosLine("<DIR>", "my photos")), "226 ok\r\n")
           .on(exactly("CWD /my photos"), "250 ok\r\n")
           .onList(exactly("LIST"), "125 go\r\n", listing(dosLine("<DIR>", "my photos")), "226 ok\r\n")
           .on(exactly("CWD /my photos/my photos"), "250 ok\r\n")
           .on(exactly("CWD /my photos/my photos"), "250 ok\r\n")
           .onList(exactly("LIST"), "125 go\r\n", listing(dosLine("4096", "cat.jpg")), "226 ok\r\n");
     },
     0,
     WindowsHeader + "01/15/2024 10:15        <DIR> /my photos\r\n"
                     "01/15/2024 10:15        <DIR> /my photos/my photos\r\n"
                     "01/15/2024 10:15         4096 /my photos/my photos/cat.jpg\r\n" +
         End,
     "", "Directory /my photos holds only a directory like itself, which CWD entered: listed"},
    // The echo of an unreadable folder: the CWD is refused.
    {"unixEchoRefused",
     [](ScriptedServer& s) {
       lockedEchoed(s).on(exactly("CWD /locked/locked"), "550 Failed to change directory.\r\n");
     },
     0, Header + "01/15/2024   :          <DIR> /locked\r\n" + End, Unreadable, "Can't read directory /locked"},
    // A CWD answered for the time being: nothing tells, so the directory is
    // given up, and the run is incomplete.
    {"unixEchoCwdAnswered450",
     [](ScriptedServer& s) { lockedEchoed(s).on(exactly("CWD /locked/locked"), "450 Try again later.\r\n"); },
     5, Header + "01/15/2024   :          <DIR> /locked\r\n" + End,
     "Incomplete: 1 directory given up (the Missing lines and the summary say why)\n"
     "Missing: /locked (given up: the listing only repeated the directory itself, and CWD into it could not tell "
     "whether it is real: 450 Try again later.)\n",
     "Can't tell whether directory /locked can be read (CWD: 450)"},
    // Lost while the CWD is answered (a close, or 421): the listing has not
    // ended, so a new session lists the directory again and its CWD decides.
    {"lostBeforeTheAnswer",
     [](ScriptedServer& s) {
       lockedEchoed(s).on(exactly("CWD /locked/locked"), "").close().accept();
       echoOfLocked(dialogue::loginUnix(s)).on(exactly("CWD /locked/locked"), "550 Failed to change directory.\r\n");
     },
     0, Header + "01/15/2024   :          <DIR> /locked\r\n" + End, Unreadable, "Can't read directory /locked"},
    {"cwdAnswered421",
     [](ScriptedServer& s) {
       lockedEchoed(s).on(exactly("CWD /locked/locked"), "421 Timeout.\r\n").close().accept();
       echoOfLocked(dialogue::loginUnix(s)).on(exactly("CWD /locked/locked"), "550 Failed to change directory.\r\n");
     },
     0, Header + "01/15/2024   :          <DIR> /locked\r\n" + End, Unreadable, "Can't read directory /locked"},
    // 530 to the CWD: the server ended the login (an idle limit), which
    // says nothing of the folder. A new session lists it again and its CWD
    // decides; it is never named unreadable on the lost login's word.
    {"cwdAnswered530",
     [](ScriptedServer& s) {
       lockedEchoed(s).on(exactly("CWD /locked/locked"), "530 Not logged in.\r\n").accept();
       echoOfLocked(dialogue::loginUnix(s))
           .on(exactly("CWD /locked/locked"), "250 ok\r\n")
           .on("PORT ", "200 ok\r\n")
           .onList(exactly("LIST /locked/locked"), "150 go\r\n", listing(""), "226 ok\r\n")
           .on(exactly("CWD /locked/locked"), "250 ok\r\n");
     },
     0, Header + "01/15/2024   :          <DIR> /locked\r\n" + "01/15/2024   :          <DIR> /locked/locked\r\n" + End,
     "", "Directory /locked holds only a directory like itself, which CWD entered: listed"},
};

void PrintTo(const EchoCase& c, std::ostream* os) { *os << c.name; }

class EchoCheck : public ::testing::TestWithParam<EchoCase> {};

TEST_P(EchoCheck, TheServerTellsARealDirectoryFromAnEcho) {
  const EchoCase& c = GetParam();
  ScriptedServer s;
  c.script(s);
  s.start();
  auto run = TorvaneRun::against(s);
  run.set("Reconnect", 2).trace(1 | 64);
  const RunResult r = run.run();
  ASSERT_TRUE(r.exited) << r;
  EXPECT_EQ(r.exitCode, c.exitCode) << r;
  EXPECT_EQ(r.report, c.report) << r;
  EXPECT_EQ(r.err, c.err) << r;
  const std::vector<std::string> trace = dialogue::traceEntries(r.trace);
  EXPECT_TRUE(std::any_of(trace.begin(), trace.end(),
                          [&c](const std::string& l) { return l.find(c.trace) != std::string::npos; }))
      << r;
  EXPECT_TRUE(s.complete()) << r;
  s.stop();
  for (const std::string& f : s.failures()) ADD_FAILURE() << f;
}

INSTANTIATE_TEST_SUITE_P(All, EchoCheck, ::testing::ValuesIn(EchoCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
