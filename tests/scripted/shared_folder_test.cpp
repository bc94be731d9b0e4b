// The program run as root with its output in a folder that other local
// users can write in, as in /var/tmp: a folder they made or own, a Dir they
// can write in without a sticky bit, and links they planted where the run's
// files go are each refused before any server hears from the run, and
// nothing is written through a link. The links and folders are made by the
// user nobody, as another user of the machine would.
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "scripted/dialogue_support.h"

namespace {

namespace fs = std::filesystem;
using fixture::exactly;
using fixture::readWholeFile;
using fixture::ScriptedServer;
using fixture::TorvaneRun;

constexpr const char* Victim = "a file of root's that no run may touch\n";

// What nobody does: a folder made or a link planted, as that user.
struct Step {
  enum Kind { Folder, Link } kind;
  std::string path;
  std::string target;  // for a link
};

// Runs the steps in a child that has become nobody; false when any fails.
bool asNobody(uid_t uid, gid_t gid, const std::vector<Step>& steps) {
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0) ::_exit(2);
    for (const Step& step : steps) {
      const int result = step.kind == Step::Folder ? ::mkdir(step.path.c_str(), 0755)
                                                   : ::symlink(step.target.c_str(), step.path.c_str());
      if (result != 0) ::_exit(3);
    }
    ::_exit(0);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class SharedFolder : public testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run as root beside another user";
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "needs the user nobody";
    uid_ = nobody->pw_uid;
    gid_ = nobody->pw_gid;
  }

  // A run whose Dir is a sticky folder anyone may write in, as /var/tmp is,
  // with every file a run can write chosen; the test's folder may be
  // passed through by nobody.
  TorvaneRun sharedRun(const ScriptedServer& s) {
    TorvaneRun run = TorvaneRun::against(s);
    run.set("Output", "jsonl,csv").set("Resume", 1);
    fs::permissions(run.root(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(run.dir(), fs::perms::all | fs::perms::sticky_bit);
    std::ofstream(victimPath(run)) << Victim;
    return run;
  }
  static std::string victimPath(const TorvaneRun& run) { return run.root() + "/victim"; }
  static std::string rivaz(const TorvaneRun& run) { return run.dir() + "/RIVAZ"; }

  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

// Each way another user can get between the run and its files, and the
// configuration error that names it. The server hears nothing, the link's
// target keeps its bytes, and no file appears where a dangling link points.
TEST_F(SharedFolder, AFolderOrLinkOfAnotherUsersIsRefusedBeforeTheServerHearsOfIt) {
  struct Case {
    const char* name;
    // Done as root before nobody's steps.
    std::function<void(const TorvaneRun&)> prepare;
    std::function<std::vector<Step>(const TorvaneRun&)> steps;
    std::function<std::string(const TorvaneRun&)> error;
  };
  const auto none = [](const TorvaneRun&) {};
  const auto stickyRivaz = [](const TorvaneRun& run) {
    fs::create_directory(rivaz(run));
    fs::permissions(rivaz(run), fs::perms::all | fs::perms::sticky_bit);
  };
  const auto linkAt = [](const std::string& suffix) {
    return [suffix](const TorvaneRun& run) {
      return std::vector<Step>{{Step::Link, run.reportPath() + suffix, victimPath(run)}};
    };
  };
  const auto linkRefused = [](const std::string& suffix) {
    return [suffix](const TorvaneRun& run) {
      return "Configuration error: cannot replace " + run.reportPath() + suffix + ": it is a symbolic link\n";
    };
  };
  std::vector<Case> cases = {
      {"RIVAZ made by another user, a link of theirs in it", none,
       [](const TorvaneRun& run) {
         return std::vector<Step>{{Step::Folder, rivaz(run), ""},
                                  {Step::Link, run.reportPath() + ".jsonl", victimPath(run)}};
       },
       [this](const TorvaneRun& run) {
         return "Configuration error: cannot use the folder " + rivaz(run) + ": it belongs to another user (uid " +
                std::to_string(uid_) + ")\n";
       }},
      {"RIVAZ a link of another user's to a folder of theirs", none,
       [](const TorvaneRun& run) {
         return std::vector<Step>{{Step::Folder, run.dir() + "/theirs", ""},
                                  {Step::Link, rivaz(run), run.dir() + "/theirs"}};
       },
       [](const TorvaneRun& run) {
         return "Configuration error: cannot use the folder " + rivaz(run) + ": it is a symbolic link\n";
       }},
      {"Dir writable by others without a sticky bit",
       [](const TorvaneRun& run) { fs::permissions(run.dir(), fs::perms::all); },
       [](const TorvaneRun&) { return std::vector<Step>{}; },
       [](const TorvaneRun& run) {
         return "Configuration error: cannot use Dir " + run.dir() +
                ": other users can write in it and its sticky bit is not set\n";
       }},
      {"Dir of another user's",
       [this](const TorvaneRun& run) {
         fs::permissions(run.dir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
         if (::chown(run.dir().c_str(), uid_, gid_) != 0) ADD_FAILURE() << "chown";
       },
       [](const TorvaneRun&) { return std::vector<Step>{}; },
       [this](const TorvaneRun& run) {
         return "Configuration error: cannot use Dir " + run.dir() + ": it belongs to another user (uid " +
                std::to_string(uid_) + ")\n";
       }},
  };
  // In a RIVAZ that is root's and sticky, as one made in /var/tmp by hand
  // may be: a link of nobody's in the place of each name the run writes,
  // renames or removes, the temporary ones and the lock included.
  for (const char* suffix : {"", ".previous", ".jsonl", ".csv", ".previous.csv", ".summary.json",
                             ".summary.json.tmp", ".state", ".state.tmp", ".lock"}) {
    cases.push_back({suffix, stickyRivaz, linkAt(suffix), linkRefused(suffix)});
  }
  // A dangling link, whose target a run would create.
  cases.push_back({"a dangling link", stickyRivaz,
                   [](const TorvaneRun& run) {
                     return std::vector<Step>{{Step::Link, run.reportPath() + ".csv", run.root() + "/created"}};
                   },
                   linkRefused(".csv")});

  for (const Case& c : cases) {
    ScriptedServer s;
    dialogue::loginUnix(s).on("PORT ", "200 ok\r\n").onList(exactly("LIST /"), "150 go\r\n", {}, "226 ok\r\n");
    s.start();
    TorvaneRun run = sharedRun(s);
    c.prepare(run);
    ASSERT_TRUE(asNobody(uid_, gid_, c.steps(run))) << c.name;
    const auto r = run.run();
    ASSERT_TRUE(r.exited) << c.name << r;
    EXPECT_EQ(r.exitCode, 2) << c.name << r;
    EXPECT_EQ(r.err, c.error(run)) << c.name;
    EXPECT_EQ(s.received(), "") << c.name;
    std::string victim;
    EXPECT_TRUE(readWholeFile(victimPath(run), victim)) << c.name;
    EXPECT_EQ(victim, Victim) << c.name;
    EXPECT_FALSE(fs::exists(run.root() + "/created")) << c.name;
    // The test's own folder goes with the run: nobody's files in it too.
    if (::chown(run.dir().c_str(), 0, 0) != 0) ADD_FAILURE() << "chown back";
  }
}

// The same shared folder without anyone else's files in it is fine: the
// run makes RIVAZ its own and writes every file.
TEST_F(SharedFolder, AStickyFolderOthersCanWriteInServesARun) {
  ScriptedServer s;
  dialogue::loginUnix(s)
      .on("PORT ", "200 ok\r\n")
      .onList(exactly("LIST /"), "150 go\r\n", dialogue::listing(fixture::unixLine('-', 5, "f")), "226 ok\r\n");
  s.start();
  TorvaneRun run = sharedRun(s);
  const auto r = run.run();
  ASSERT_TRUE(r.succeeded()) << r;
  EXPECT_TRUE(fs::exists(run.reportPath() + ".jsonl"));
  EXPECT_TRUE(fs::exists(run.reportPath() + ".csv"));
  struct stat info {};
  ASSERT_EQ(::lstat(rivaz(run).c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 0u);
  EXPECT_EQ(info.st_mode & 0022, 0u) << "nobody else may make names in it";
}

}  // namespace
