// Whole crawls of real FTP servers. Each server serves the same tree, built
// here on disk; the report that the run must write is derived from that tree
// itself (what is on disk, and what each server is known to do with it), never
// from the run or the server's listing, and compared byte for byte.
#include <dirent.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/ncdu_export.h"
#include "tests/support/real_servers.h"
#include "tests/support/torvane_run.h"

namespace fixture {
namespace {

constexpr const char* AnonymousUser = "anonymous";
constexpr const char* AnonymousPassword = "torvane@localhost";
constexpr const char* EndMarker = "*** END WRITE DIRECTORY WITH NO ERROR ***\r\n";
constexpr int TraceAll = 63;
constexpr int TraceBasicAndProtocol = 3;

// Servers show a time instead of the year for entries changed within about
// six months. The tree's times are hours or years away from that edge; in the
// first hours of a year the recent ones fall on last year's 31 December, and
// the run must still give them last year. All four show times in UTC, the
// zone of the machines these tests run on.
constexpr std::time_t RecentSpan = 180L * 24 * 3600;
constexpr std::time_t OldTime = 1551700800;  // 2019-03-04 12:00:00 UTC
constexpr std::uint64_t FiveGiB = 5ULL << 30;

// How a server answers LIST of a folder that its session cannot read.
enum class Unreadable {
  Refused550,    // a 550 reply instead of a listing
  EmptyListing,  // a listing without lines
  EchoesItself,  // one line: the folder's own entry, as its parent listed it
};

struct ServerCase {
  const char* name;
  RealKind kind;
  bool reply150;  // pyftpdlib only: 150 instead of its 125 to LIST
  Unreadable unreadable;
};

// All four sort every listing by the bytes of the names (the folders'
// own order on ext4 is by hash, so that is the servers' doing), list dot
// files with "." and ".." when LIST is given "-a" (in their default
// settings they leave them out of a plain LIST), and show a symbolic link
// as "name -> target" with type l and the link's own size and time, also
// when it points to a folder.
const ServerCase ServerCases[] = {
    {"pyftpdlib", RealKind::Pyftpdlib, false, Unreadable::Refused550},
    {"pyftpdlib_reply150", RealKind::Pyftpdlib, true, Unreadable::Refused550},
    {"vsftpd", RealKind::Vsftpd, false, Unreadable::EchoesItself},
    {"proftpd", RealKind::Proftpd, false, Unreadable::EmptyListing},
    {"pureftpd", RealKind::PureFtpd, false, Unreadable::EmptyListing},
};

std::string caseName(const ::testing::TestParamInfo<ServerCase>& info) { return info.param.name; }
void PrintTo(const ServerCase& c, std::ostream* os) { *os << c.name; }

// The tree every crawl serves: folders three deep, an empty one, a locked
// one, blanks, UTF-8, a dot file, a link to a folder, a sparse 5 GiB file,
// recent and old times on files and folders alike.
void buildCrawlTree(FixtureTree& tree, std::time_t now) {
  const std::time_t hoursAgo = now - 3 * 3600 - 17 * 60;
  const std::time_t minutesAgo = now - 42 * 60;
  tree.dir("a", hoursAgo)
      .dir("a/b", OldTime)
      .dir("a/b/c")
      .file("a/b/c/deep.txt", 7, minutesAgo)
      .file("a/b/two.txt", 22, hoursAgo)
      .file("a/one.txt", 1)
      .dir("empty", OldTime)
      .locked("locked", hoursAgo)
      .dir("with blank")
      .file("with blank/a file.txt", 3, OldTime)
      .file(".profile", 12, OldTime)
      .file("README", 6, minutesAgo)
      .file("big.iso", FiveGiB, OldTime)
      .file("gr\xC3\xBC\xC3\x9F" "e.txt", 5, hoursAgo)
      .symlink("shortcut", "a/b", hoursAgo);
}

std::string dateText(std::time_t mtime) {
  std::tm utc{};
  gmtime_r(&mtime, &utc);
  char text[32];
  std::snprintf(text, sizeof text, "%02d/%02d/%04d", utc.tm_mon + 1, utc.tm_mday, utc.tm_year + 1900);
  return text;
}

std::string timeText(std::time_t mtime, std::time_t now) {
  if (mtime > now || now - mtime >= RecentSpan) return "  :  ";
  std::tm utc{};
  gmtime_r(&mtime, &utc);
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d", utc.tm_hour, utc.tm_min);
  return text;
}

std::string reportLine(const std::string& date, const std::string& time, const std::string& size,
                       const std::string& path) {
  char head[64];
  std::snprintf(head, sizeof head, "%10s %5s %12s ", date.c_str(), time.c_str(), size.c_str());
  return head + path + "\r\n";
}

std::vector<std::string> namesInFolderOrder(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

std::vector<std::string> sortedNames(const std::string& folder) {
  std::vector<std::string> names = namesInFolderOrder(folder);
  std::sort(names.begin(), names.end());  // bytes, as the servers sort
  return names;
}

// The servers' sessions run as users that own nothing in the tree.
bool othersMayList(const struct stat& info) {
  return (info.st_mode & S_IROTH) != 0 && (info.st_mode & S_IXOTH) != 0;
}

// Every entry under `root` once, breadth first, as the report shows it.
std::string expectedEntries(const std::string& root, std::time_t now) {
  std::string lines;
  std::deque<std::string> folders{""};
  while (!folders.empty()) {
    const std::string folder = folders.front();
    folders.pop_front();
    for (const std::string& name : sortedNames(root + folder)) {
      const std::string path = folder + "/" + name;
      struct stat info{};
      if (::lstat((root + path).c_str(), &info) != 0) {
        ADD_FAILURE() << "lstat " << root + path;
        continue;
      }
      const std::string date = dateText(info.st_mtime), time = timeText(info.st_mtime, now);
      if (S_ISDIR(info.st_mode)) {
        lines += reportLine(date, time, "<DIR>", path);
        if (othersMayList(info)) folders.push_back(path);
      } else if (S_ISLNK(info.st_mode)) {
        const std::string target = std::filesystem::read_symlink(root + path).string();
        lines += reportLine(date, time, std::to_string(info.st_size), path + " -> " + target);
      } else {
        lines += reportLine(date, time, std::to_string(info.st_size), path);
      }
    }
  }
  return lines;
}

// The name that the reverse lookup of 127.0.0.1 gives, as the header shows it.
std::string loopbackName() {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  char name[NI_MAXHOST];
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&address), sizeof address, name, sizeof name, nullptr, 0,
                    NI_NAMEREQD) != 0)
    return "<no name for 127.0.0.1>";
  return name;
}

// The first reply line that the trace shows after `command` was sent.
std::string replyAfter(const std::string& trace, const std::string& command) {
  std::size_t at = trace.find(command + "\r\n");
  if (at == std::string::npos) return "<" + command + " not traced>";
  // A PORT sent in the same write goes just before it, and its reply comes first.
  const std::size_t end = trace.find_last_not_of(" \r\n", at == 0 ? 0 : at - 1);
  const std::size_t lineBefore = end == std::string::npos ? 0 : trace.rfind('\n', end) + 1;
  const std::string before = end == std::string::npos ? "" : trace.substr(lineBefore, end + 1 - lineBefore);
  int skip = before.find("PORT ") != std::string::npos || before.find("EPRT ") != std::string::npos ? 1 : 0;
  while ((at = trace.find('\n', at)) != std::string::npos) {
    ++at;
    const std::size_t begin = trace.find_first_not_of(' ', at);
    if (begin == std::string::npos || trace.size() - begin < 4) break;
    const bool code = std::isdigit(static_cast<unsigned char>(trace[begin])) &&
                      std::isdigit(static_cast<unsigned char>(trace[begin + 1])) &&
                      std::isdigit(static_cast<unsigned char>(trace[begin + 2])) &&
                      (trace[begin + 3] == ' ' || trace[begin + 3] == '-');
    if (code && trace[begin + 3] == ' ' && skip-- > 0) continue;
    if (code) return trace.substr(begin, trace.find_first_of("\r\n", begin) - begin);
  }
  return "<no reply to " + command + " traced>";
}

std::string expectedReport(const FixtureTree& tree, std::time_t now, const std::string& user) {
  return "Directory at: " + loopbackName() + " (127.0.0.1) like user: " + user + " System: Unix\r\n\r\n" +
         expectedEntries(tree.root(), now) + EndMarker;
}

const std::string& builtRoot(FixtureTree& tree, std::time_t now) {
  buildCrawlTree(tree, now);
  return tree.root();
}

// The crawl tree and the server of one case, not yet started.
struct ServedTree {
  std::time_t now = std::time(nullptr);
  FixtureTree tree;
  RealServer server;

  explicit ServedTree(const ServerCase& c) : server(c.kind, builtRoot(tree, now)) {
    if (c.reply150) server.reply150();
  }
};

// The summary's counts of a report's entry lines: "files, directories, bytes".
std::string countsOf(const std::string& report) {
  std::uint64_t files = 0, directories = 0, links = 0, bytes = 0;
  std::size_t start = 0;
  for (std::size_t end; (end = report.find("\r\n", start)) != std::string::npos; start = end + 2) {
    const std::string line = report.substr(start, end - start);
    if (line.size() < 30 || line.rfind("Directory at: ", 0) == 0 || line.rfind("*** END", 0) == 0) continue;
    const std::string size = line.substr(17, 12);  // right-aligned in 12 columns
    if (size.find("<DIR>") != std::string::npos) {
      ++directories;
    } else if (line.find(" -> ", 30) != std::string::npos) {
      ++links;  // the tree's names hold no " -> " of their own
    } else {
      ++files;
      bytes += std::stoull(size);
    }
  }
  return "\"files\": " + std::to_string(files) + ",\n  \"directories\": " + std::to_string(directories) +
         ",\n  \"links\": " + std::to_string(links) + ",\n  \"bytes\": " + std::to_string(bytes) + ",\n";
}

using fixture::count;

class RealCrawl : public ::testing::TestWithParam<ServerCase> {};

TEST_P(RealCrawl, ReportHoldsEveryEntryOfTheTreeOnce) {
  const ServerCase& c = GetParam();
  TORVANE_REQUIRE_REAL_SERVER(c.kind);
  ServedTree served(c);
  ASSERT_EQ(served.server.start(), "");

  auto run = TorvaneRun::againstPort(served.server.port());
  // LIST on every server; MLSD has its own test below.
  run.user(AnonymousUser, AnonymousPassword).trace(TraceBasicAndProtocol).set("Listing", "list");
  const RunResult result = run.run();

  EXPECT_TRUE(result.succeeded()) << result << served.server.log();
  const std::string expected = expectedReport(served.tree, served.now, AnonymousUser);
  EXPECT_EQ(result.report, expected) << result;
  // The summary beside it counts what the report holds.
  std::string summary;
  EXPECT_TRUE(fixture::readWholeFile(run.reportPath() + ".summary.json", summary));
  EXPECT_NE(summary.find("\"status\": \"complete\","), std::string::npos) << summary;
  EXPECT_NE(summary.find(countsOf(expected)), std::string::npos) << countsOf(expected) << summary;
  // The locked folder really was unreadable to the server, which said so
  // its own way; only the echo needs the run to tell it from a real entry.
  // pyftpdlib takes "-a /" for a path and refuses it: the run goes on
  // without the option, and says so; the others take it.
  const bool withoutOptions = c.kind == RealKind::Pyftpdlib;
  EXPECT_EQ(result.trace.find("LIST -a refused at the root") != std::string::npos, withoutOptions) << result;
  const std::string reply = replyAfter(result.trace, withoutOptions ? "LIST /locked" : "LIST -a /locked");
  const bool echoNoticed = result.trace.find("Can't read directory /locked") != std::string::npos;
  switch (c.unreadable) {
    case Unreadable::Refused550:
      EXPECT_EQ(reply.substr(0, 4), "550 ") << reply;
      EXPECT_NE(result.err.find("Missing: /locked (refused: 550 "), std::string::npos) << result;
      break;
    case Unreadable::EmptyListing:
      // Listed as empty: only CWD tells that it cannot be read.
      EXPECT_EQ(reply.substr(0, 1), "1") << reply;
      EXPECT_FALSE(echoNoticed) << result;
      EXPECT_EQ(replyAfter(result.trace, "CWD /locked").substr(0, 4), "550 ") << result;
      EXPECT_NE(result.err.find("Missing: /locked (unreadable: listed as empty, and CWD refused: 550 "),
                std::string::npos)
          << result;
      break;
    case Unreadable::EchoesItself:
      EXPECT_EQ(reply.substr(0, 1), "1") << reply;
      EXPECT_TRUE(echoNoticed) << result;
      EXPECT_NE(result.err.find("Missing: /locked (unreadable: "), std::string::npos) << result;
      break;
  }
  // Told once, however the server said it.
  EXPECT_EQ(count(result.err, "Missing: /locked "), 1) << result;
  // The empty folder that can be entered is no loss.
  EXPECT_EQ(result.err.find("/empty"), std::string::npos) << result;
}

// "type path" per entry of a report, in its order: a line shown as
// "name -> target" is a link (no other name in the tree holds an arrow).
std::string typedPathsOfReport(const std::string& report) {
  std::string out;
  std::size_t start = 0;
  for (std::size_t end; (end = report.find("\r\n", start)) != std::string::npos; start = end + 2) {
    const std::string line = report.substr(start, end - start);
    if (line.size() < 31 || line.rfind("Directory at: ", 0) == 0 || line.rfind("*** END", 0) == 0) continue;
    const std::string path = line.substr(30);
    const char* type = line.substr(17, 12).find("<DIR>") != std::string::npos ? "dir"
                       : path.find(" -> ") != std::string::npos          ? "link"
                                                                          : "file";
    out += std::string(type) + " " + path + "\n";
  }
  return out;
}

// The same read back from the JSON Lines file by the exact bytes of each text.
constexpr const char* TypedPathsOfJsonl = R"(python3 -c 'import base64, json, sys
for line in open(sys.argv[1], encoding="utf-8"):
    r = json.loads(line)
    b = lambda k: base64.b64decode(r[k + "_base64"]) if k + "_base64" in r else r[k].encode()
    p = b("path") + (b" -> " + b("target") if r["type"] == "link" and r["target"] else b"")
    sys.stdout.buffer.write(r["type"].encode() + b" " + p + b"\n")' )";

// The README's one-liners, as a user would run them.
constexpr const char* ExactPathsOfJsonl = R"(jq -r '(.path_base64 // (.path | @base64)), "AA=="' )";
constexpr const char* ExactPathsOfCsv = R"(python3 -c 'import base64, csv, sys
for r in csv.DictReader(open(sys.argv[1], newline="", encoding="utf-8")):
    sys.stdout.buffer.write((base64.b64decode(r["path_base64"]) if r["path_base64"] else r["path"].encode()) + b"\0")' )";

std::string shellOutput(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "<cannot run " + command + ">";
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  if (::pclose(pipe) != 0) out += "<failed: " + command + ">";
  return out;
}

// The JSON Lines and CSV files hold the report's entries in its order, with
// the types and link targets the listing showed and every name's exact
// bytes, also one that is not UTF-8; the options on the command line choose
// them and the listing command over the INI file.
TEST_P(RealCrawl, JsonLinesAndCsvHoldTheReportsEntries) {
  const ServerCase& c = GetParam();
  TORVANE_REQUIRE_REAL_SERVER(c.kind);
  if (std::system("command -v jq >/dev/null 2>&1") != 0) GTEST_SKIP() << "jq missing";
  ServedTree served(c);
  std::ofstream(served.tree.root() + "/caf\xE9.txt") << "latin";
  ASSERT_EQ(served.server.start(), "");

  auto run = TorvaneRun::againstPort(served.server.port());
  run.user(AnonymousUser, AnonymousPassword).set("Output", "report");
  // LIST, which shows links as links (MLSD shows where they lead).
  run.arguments({"--output", "jsonl,csv", "--listing=list", run.iniPath()});
  const RunResult result = run.run();
  ASSERT_TRUE(result.succeeded()) << result << served.server.log();
  // pyftpdlib re-encodes names it cannot decode; the others send the bytes.
  if (c.kind != RealKind::Pyftpdlib) {
    EXPECT_NE(result.report.find("/caf\xE9.txt\r\n"), std::string::npos) << result;
  }

  const std::string jsonl = run.reportPath() + ".jsonl";
  const std::string csv = run.reportPath() + ".csv";
  const std::string typed = typedPathsOfReport(result.report);
  EXPECT_EQ(shellOutput(TypedPathsOfJsonl + jsonl), typed);
  EXPECT_NE(typed.find("link /shortcut -> a/b\n"), std::string::npos) << typed;

  std::string exact;
  for (std::size_t start = 0, end; (end = typed.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string path = typed.substr(typed.find(' ', start) + 1, end - typed.find(' ', start) - 1);
    if (typed.compare(start, 5, "link ") == 0) path = path.substr(0, path.find(" -> "));
    exact += path + '\0';
  }
  EXPECT_EQ(shellOutput(ExactPathsOfJsonl + jsonl + " | base64 -d"), exact);
  EXPECT_EQ(shellOutput(ExactPathsOfCsv + csv), exact);

  // The summary's figures and the report's directories, by the README's jq.
  std::string summary;
  ASSERT_TRUE(fixture::readWholeFile(run.reportPath() + ".summary.json", summary));
  const std::string bytes =
      shellOutput("jq -n '[inputs | select(.type != \"dir\" and .type != \"link\") | .size] | add' " + jsonl);
  EXPECT_NE(summary.find("\"bytes\": " + bytes.substr(0, bytes.size() - 1) + ","), std::string::npos)
      << bytes << summary;
  const std::string links = shellOutput("jq -n '[inputs | select(.type == \"link\")] | length' " + jsonl);
  EXPECT_NE(links, "0\n");
  EXPECT_NE(summary.find("\"links\": " + links.substr(0, links.size() - 1) + ","), std::string::npos)
      << links << summary;
  std::string dirs;
  for (std::size_t start = 0, end; (end = typed.find('\n', start)) != std::string::npos; start = end + 1) {
    if (typed.compare(start, 4, "dir ") == 0) dirs += typed.substr(start + 4, end - start - 4) + "\n";
  }
  EXPECT_EQ(shellOutput("jq -r 'select(.type == \"dir\") | .path' " + jsonl), dirs);
  EXPECT_NE(summary.find("{\"path\": \"" + jsonl + "\", \"whole\": true}"), std::string::npos) << summary;
  EXPECT_NE(summary.find("{\"path\": \"" + csv + "\", \"whole\": true}"), std::string::npos) << summary;
}

// Each entry of a report as ncdu shows it (see ncdu::walk): the root named
// `root`, directories without a size, links as not regular with the link's
// own size, and the directories in `incomplete` with their read error mark.
std::vector<std::string> ncduLinesOfReport(const std::string& report, const std::string& root,
                                           const std::vector<std::string>& incomplete) {
  std::vector<std::string> lines = {"dir 0 0 " + root};
  std::size_t start = 0;
  for (std::size_t end; (end = report.find("\r\n", start)) != std::string::npos; start = end + 2) {
    const std::string line = report.substr(start, end - start);
    if (line.size() < 31 || line.rfind("Directory at: ", 0) == 0 || line.rfind("*** END", 0) == 0) continue;
    std::string path = line.substr(30);
    std::string size = line.substr(17, 12);
    size.erase(0, size.find_first_not_of(' '));
    if (size == "<DIR>") {
      const bool marked = std::find(incomplete.begin(), incomplete.end(), path) != incomplete.end();
      lines.push_back(std::string("dir 0 0") + (marked ? " read_error " : " ") + path);
    } else if (const std::size_t arrow = path.find(" -> "); arrow != std::string::npos) {
      lines.push_back("notreg " + size + " " + size + " " + path.substr(0, arrow));
    } else {
      lines.push_back("file " + size + " " + size + " " + path);
    }
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// ncdu loads the tree file and shows every entry of the report with its
// size, by its exact bytes also where they are not UTF-8, the link as not
// regular and the folder the server would not list as read in error. It
// is chosen on the command line beside the JSON Lines file.
TEST_P(RealCrawl, NcduShowsEveryEntryOfTheReport) {
  const ServerCase& c = GetParam();
  TORVANE_REQUIRE_REAL_SERVER(c.kind);
  if (!ncdu::installed()) GTEST_SKIP() << "ncdu missing (scripts/install-deps.sh installs it)";
  ServedTree served(c);
  std::ofstream(served.tree.root() + "/caf\xE9.txt") << "latin";
  ASSERT_EQ(served.server.start(), "");

  auto run = TorvaneRun::againstPort(served.server.port());
  run.user(AnonymousUser, AnonymousPassword);
  run.arguments({"--output", "jsonl,ncdu", "--listing=list", run.iniPath()});
  const RunResult result = run.run();
  ASSERT_TRUE(result.succeeded()) << result << served.server.log();

  const std::string file = run.reportPath() + ".ncdu.json";
  const std::string host = run.reportPath().substr(run.reportPath().rfind('/') + 1);
  const ncdu::Walk walked = ncdu::walk(file);
  ASSERT_EQ(walked.status, 0) << "ncdu did not take " << file;
  const std::vector<std::string> expected = ncduLinesOfReport(result.report, "ftp://" + host + "/", {"/locked"});
  EXPECT_EQ(walked.lines, expected);
  EXPECT_NE(std::find(expected.begin(), expected.end(), "notreg 3 3 /shortcut"), expected.end());

  std::string summary;
  ASSERT_TRUE(fixture::readWholeFile(run.reportPath() + ".summary.json", summary));
  EXPECT_NE(summary.find("{\"path\": \"" + file + "\", \"whole\": true}"), std::string::npos) << summary;
  EXPECT_NE(summary.find("{\"path\": \"" + run.reportPath() + ".jsonl\", \"whole\": true}"), std::string::npos)
      << summary;
}

INSTANTIATE_TEST_SUITE_P(Servers, RealCrawl, ::testing::ValuesIn(ServerCases), caseName);

// The summary without the lines that differ from run to run (its times).
std::string summaryWithoutTimes(const std::string& summary) {
  std::string kept;
  std::size_t start = 0;
  for (std::size_t end; (end = summary.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = summary.substr(start, end - start + 1);
    if (line.find("\"start\":") == std::string::npos && line.find("\"end\":") == std::string::npos) kept += line;
  }
  return kept + summary.substr(start);
}

// Several connections share the tree out among them, and the report, the
// summary and the listing files come out as one connection writes them.
class RealCrawlConnections : public ::testing::TestWithParam<ServerCase> {};

TEST_P(RealCrawlConnections, AnyNumberOfConnectionsWritesTheReportOfOne) {
  const ServerCase& c = GetParam();
  TORVANE_REQUIRE_REAL_SERVER(c.kind);
  ServedTree served(c);
  ASSERT_EQ(served.server.start(), "");
  const std::string expected = expectedReport(served.tree, served.now, AnonymousUser);
  std::string firstSummary, firstJsonl, firstCsv, firstTree, firstProgress;
  for (const int connections : {1, 2, 8}) {
    SCOPED_TRACE("Connections=" + std::to_string(connections));
    auto run = TorvaneRun::againstPort(served.server.port());
    run.user(AnonymousUser, AnonymousPassword)
        .set("Listing", "list")
        .set("Connections", connections)
        .set("Output", "report,jsonl,csv,ncdu");
    run.arguments({"--progress", run.iniPath()});
    const RunResult result = run.run();
    EXPECT_TRUE(result.succeeded()) << result << served.server.log();
    EXPECT_EQ(result.report, expected) << result;
    std::string summary, jsonl, csv, tree;
    EXPECT_TRUE(fixture::readWholeFile(run.reportPath() + ".summary.json", summary));
    // It names the listing files, which are in each run's own folder.
    for (std::size_t at = summary.find(run.dir()); at != std::string::npos; at = summary.find(run.dir(), at)) {
      summary.replace(at, run.dir().size(), "<Dir>");
    }
    // The listing files are written where the report is: in the same order.
    EXPECT_TRUE(fixture::readWholeFile(run.reportPath() + ".jsonl", jsonl));
    EXPECT_TRUE(fixture::readWholeFile(run.reportPath() + ".csv", csv));
    // And the tree for ncdu, but for its first line with the time of the run.
    EXPECT_TRUE(fixture::readWholeFile(run.reportPath() + ".ncdu.json", tree));
    tree.erase(0, tree.find('\n'));
    // The last progress line's counts, without the elapsed time and rate.
    const std::size_t last = result.err.rfind("Progress: ");
    ASSERT_NE(last, std::string::npos) << result;
    const std::size_t retries = result.err.find(" retries", last);
    ASSERT_NE(retries, std::string::npos) << result;
    const std::string progress = result.err.substr(last, retries - last);
    // The last line's bytes are the summary's: links are not counted in either.
    const std::size_t bytesEnd = progress.rfind(" bytes");
    ASSERT_NE(bytesEnd, std::string::npos) << progress;
    const std::size_t bytesStart = progress.rfind(' ', bytesEnd - 1) + 1;
    EXPECT_NE(summary.find("\"bytes\": " + progress.substr(bytesStart, bytesEnd - bytesStart) + ",\n"),
              std::string::npos)
        << progress << summary;
    if (firstSummary.empty()) {
      firstSummary = summaryWithoutTimes(summary);
      firstJsonl = jsonl;
      firstCsv = csv;
      firstTree = tree;
      firstProgress = progress;
      EXPECT_NE(jsonl.find("\"path\":\"/a/b/c/deep.txt\""), std::string::npos) << jsonl;
    }
    EXPECT_EQ(summaryWithoutTimes(summary), firstSummary);
    EXPECT_EQ(jsonl, firstJsonl);
    EXPECT_EQ(csv, firstCsv);
    EXPECT_EQ(tree, firstTree);
    EXPECT_NE(tree.find("\"deep.txt\""), std::string::npos) << tree;
    EXPECT_EQ(progress, firstProgress);
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, RealCrawlConnections, ::testing::ValuesIn(ServerCases), caseName);

// A password login crawls the same tree, names its user in the header, and
// leaves the password nowhere: not in the full trace, not on any output.
class RealCrawlLogin : public ::testing::TestWithParam<ServerCase> {};

TEST_P(RealCrawlLogin, NamesTheUserAndNeverShowsThePassword) {
  const ServerCase& c = GetParam();
  TORVANE_REQUIRE_REAL_SERVER(c.kind);
  ServedTree served(c);
  ASSERT_EQ(served.server.start(), "");

  const RunResult result =
      TorvaneRun::againstPort(served.server.port())
          .user(RealTestUser, realTestPassword())
          .trace(TraceAll)
          .set("Listing", "list")
          .run();

  EXPECT_TRUE(result.succeeded()) << result << served.server.log();
  EXPECT_EQ(result.report, expectedReport(served.tree, served.now, RealTestUser)) << result;
  ASSERT_TRUE(result.traceExists) << result;
  // The login is in the trace, so the password's absence means something.
  EXPECT_NE(result.trace.find(std::string("USER ") + RealTestUser), std::string::npos) << result;
  EXPECT_NE(result.trace.find("PASS "), std::string::npos) << result;
  for (const std::string* text : {&result.trace, &result.err, &result.out, &result.report})
    EXPECT_EQ(text->find(realTestPassword()), std::string::npos) << *text;
}

// `mkdir -p src/src/.../src` sixteen deep, every folder with the same time:
// each listing but the last is the same single line, which is what a link
// loop looks like too. The loop rule must not cut this real tree.
TEST(RealDeepTree, SixteenIdenticalLevelsAreListedToTheBottom) {
  TORVANE_REQUIRE_REAL_SERVER(RealKind::Vsftpd);
  constexpr int Levels = 16;
  FixtureTree tree;
  std::string path;
  for (int i = 0; i < Levels; ++i) path += (path.empty() ? "" : "/") + std::string("src");
  tree.file(path + "/bottom.txt", 3);
  RealServer server(RealKind::Vsftpd, tree.root());
  ASSERT_EQ(server.start(), "");

  const RunResult result = TorvaneRun::againstPort(server.port()).user(AnonymousUser, AnonymousPassword).run();
  ASSERT_TRUE(result.exited) << result;
  EXPECT_EQ(result.exitCode, 0) << result << server.log();
  EXPECT_NE(result.report.find("/" + path + "/bottom.txt\r\n" + EndMarker), std::string::npos) << result;
  EXPECT_EQ(result.err.find("loop"), std::string::npos) << result;
  EXPECT_EQ(result.err, "") << result;
}

// A private chain home/e/e/e/x: folders of mode 700, owned by the login
// user, all with one time. Each folder's listing of its one subfolder e
// repeats the line its parent gave for it, which is also how vsftpd answers
// for a folder it cannot read (the locked one beside it). CWD tells them
// apart: every level of the chain is listed, and only the locked folder is
// named unreadable.
TEST(RealEcho, APrivateChainIsListedAndTheLockedFolderStaysUnreadable) {
  TORVANE_REQUIRE_REAL_SERVER(RealKind::Vsftpd);
  const std::time_t now = std::time(nullptr);
  FixtureTree tree;
  tree.file("home/e/e/e/x", 5).locked("locked");
  for (const char* dir : {"home/e/e/e", "home/e/e", "home/e", "home"}) tree.privateDir(dir);
  RealServer server(RealKind::Vsftpd, tree.root());
  ASSERT_EQ(server.start(), "");

  const RunResult result = TorvaneRun::againstPort(server.port())
                               .user(RealTestUser, realTestPassword())
                               .trace(TraceBasicAndProtocol)
                               .run();
  ASSERT_TRUE(result.exited) << result;
  EXPECT_EQ(result.exitCode, 0) << result << server.log();
  const std::string date = dateText(FixtureTree::DefaultTime), time = timeText(FixtureTree::DefaultTime, now);
  EXPECT_EQ(result.report, "Directory at: " + loopbackName() + " (127.0.0.1) like user: " + RealTestUser +
                               " System: Unix\r\n\r\n" + reportLine(date, time, "<DIR>", "/home") +
                               reportLine(date, time, "<DIR>", "/locked") + reportLine(date, time, "<DIR>", "/home/e") +
                               reportLine(date, time, "<DIR>", "/home/e/e") +
                               reportLine(date, time, "<DIR>", "/home/e/e/e") +
                               reportLine(date, time, "5", "/home/e/e/e/x") + EndMarker)
      << result;
  // The chain's first level is the one whose listing looks like an echo.
  EXPECT_EQ(replyAfter(result.trace, "CWD /home/e/e").substr(0, 4), "250 ") << result;
  EXPECT_EQ(replyAfter(result.trace, "CWD /locked/locked").substr(0, 4), "550 ") << result;
  EXPECT_NE(result.err.find("Missing: /locked (unreadable: the listing only repeated the directory itself, and CWD "
                            "into it was refused: 550 "),
            std::string::npos)
      << result;
  EXPECT_EQ(count(result.err, "Missing: "), 1) << result;
}

// Names as long as a local file system allows (255 bytes; 127 Cyrillic
// letters are 254), for a folder and a file in it, are listed and
// reported whole by LIST and by MLSD.
TEST(RealLongNames, NamesOfUpTo255BytesAreListedAndReportedWhole) {
  std::string folder;
  for (int i = 0; i < 127; ++i) folder += "\xD0\xB6";
  const std::string file(255, 'f');
  for (const RealKind kind : {RealKind::Vsftpd, RealKind::Pyftpdlib}) {
    SCOPED_TRACE(realKindName(kind));
    TORVANE_REQUIRE_REAL_SERVER(kind);
    FixtureTree tree;
    tree.file(folder + "/" + file, 11);
    RealServer server(kind, tree.root());
    ASSERT_EQ(server.start(), "");
    const RunResult result = TorvaneRun::againstPort(server.port()).user(AnonymousUser, AnonymousPassword).run();
    ASSERT_TRUE(result.succeeded()) << result << server.log();
    EXPECT_NE(result.report.find(" <DIR> /" + folder + "\r\n"), std::string::npos) << result;
    EXPECT_NE(result.report.find("11 /" + folder + "/" + file + "\r\n"), std::string::npos) << result;
    EXPECT_EQ(result.err, "") << result;
  }
}

const ServerCase& serverCase(std::string_view name) {
  for (const ServerCase& c : ServerCases)
    if (name == c.name) return c;
  throw std::invalid_argument(std::string(name));
}

// pyftpdlib checks the password itself, vsftpd through PAM and a local user,
// proftpd through its own user file, pure-ftpd through its authentication
// helper.
INSTANTIATE_TEST_SUITE_P(Servers, RealCrawlLogin,
                         ::testing::Values(serverCase("pyftpdlib"), serverCase("vsftpd"), serverCase("proftpd"),
                                           serverCase("pureftpd")),
                         caseName);

// MLSD, where the server offers it (Listing=auto, the default). Its report
// holds the same entries as the LIST report above, and is the right one
// where LIST knows less: every entry has its time (LIST shows a year instead
// for old ones), and the times are UTC by definition, not the server's
// choice. The order is the server's own: MLSD servers send the folder's
// entries in the order the file system gives them (readdir), without
// sorting. The servers differ in what a symbolic link is:
struct MlsdCase {
  const char* name;
  RealKind kind;
  // pyftpdlib reports what the link points to (a folder, with that folder's
  // unique value, so the tree is listed once under whichever path came
  // first); proftpd and pure-ftpd report the link itself, type
  // OS.unix=symlink with no target, never descended.
  bool followsLinks;
};

const MlsdCase MlsdCases[] = {
    {"pyftpdlib", RealKind::Pyftpdlib, true},
    {"proftpd", RealKind::Proftpd, false},
    {"pureftpd", RealKind::PureFtpd, false},
};


std::string utcTime(std::time_t mtime) {
  std::tm utc{};
  gmtime_r(&mtime, &utc);
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d", utc.tm_hour, utc.tm_min);
  return text;
}

// What a crawl of a tree with links shown as folders must tell: loops cut
// ("Note: ..." lines on standard error) and pairs of paths to one folder,
// both listed (the summary's same_directories, as JSON).
struct LinkFindings {
  std::vector<std::string> loops;
  std::vector<std::string> sameDirectories;
};

// The MLSD report of `root`: breadth first, folder order, every time shown.
// A folder is known by its device and inode (the unique value every one of
// these servers gives). One that is its own ancestor (the root included)
// is a loop: reported and not descended. One reached by a second path
// elsewhere is listed under both paths, so the real folder's entries are
// under its own path whichever path came first; a pair below a pair told
// already is not told again.
std::string expectedMlsdEntries(const std::string& root, bool followsLinks, LinkFindings& findings) {
  using Id = std::pair<dev_t, ino_t>;
  struct Known {
    Id id;
    std::string path;
  };
  struct Folder {
    std::string path;
    std::vector<Known> ancestors;  // the root first, the folder itself last
  };
  struct Seen {
    Id id;
    std::string path;  // the first path that showed it
    Id parent;         // the folder that path stands in
    std::string parentPath;
  };
  std::string lines;
  struct stat rootInfo{};
  if (::stat(root.c_str(), &rootInfo) != 0) ADD_FAILURE() << "stat " << root;
  const Id rootId(rootInfo.st_dev, rootInfo.st_ino);
  std::deque<Folder> folders{{"", {{rootId, "/"}}}};
  std::vector<Seen> seen{{rootId, "/", Id{}, ""}};
  while (!folders.empty()) {
    const Folder folder = folders.front();
    folders.pop_front();
    for (const std::string& name : namesInFolderOrder(root + folder.path)) {
      const std::string path = folder.path + "/" + name;
      struct stat info{};
      const int got = followsLinks ? ::stat((root + path).c_str(), &info) : ::lstat((root + path).c_str(), &info);
      if (got != 0) {
        ADD_FAILURE() << "stat " << root + path;
        continue;
      }
      const std::string date = dateText(info.st_mtime), time = utcTime(info.st_mtime);
      if (!S_ISDIR(info.st_mode)) {
        lines += reportLine(date, time, std::to_string(info.st_size), path);
        continue;
      }
      lines += reportLine(date, time, "<DIR>", path);
      const Id id(info.st_dev, info.st_ino);
      const auto ancestor = std::find_if(folder.ancestors.rbegin(), folder.ancestors.rend(),
                                         [&](const Known& k) { return k.id == id; });
      if (ancestor != folder.ancestors.rend()) {
        findings.loops.push_back("Note: " + path + " is the directory " + ancestor->path +
                                 " (the same unique value): not descended");
        continue;
      }
      const Id parent = folder.ancestors.back().id;
      const auto first = std::find_if(seen.begin(), seen.end(), [&](const Seen& s) { return s.id == id; });
      if (first == seen.end()) {
        seen.push_back({id, path, parent, folder.path});
      } else if (first->parentPath == folder.path || first->parent != parent) {
        findings.sameDirectories.push_back("{\"path\": \"" + path + "\", \"same_as\": \"" + first->path + "\"}");
      }
      Folder child{path, folder.ancestors};
      child.ancestors.push_back({id, path});
      if (othersMayList(info)) folders.push_back(child);
    }
  }
  return lines;
}

class RealMlsdCrawl : public ::testing::TestWithParam<MlsdCase> {};

TEST_P(RealMlsdCrawl, ReportHoldsEveryEntryWithItsUtcTime) {
  const MlsdCase& c = GetParam();
  TORVANE_REQUIRE_REAL_SERVER(c.kind);
  const std::time_t now = std::time(nullptr);
  FixtureTree tree;
  buildCrawlTree(tree, now);
  RealServer server(c.kind, tree.root());
  ASSERT_EQ(server.start(), "");

  auto run = TorvaneRun::againstPort(server.port());
  run.user(AnonymousUser, AnonymousPassword).trace(TraceBasicAndProtocol);
  const RunResult result = run.run();

  EXPECT_TRUE(result.succeeded()) << result << server.log();
  LinkFindings findings;
  const std::string entries = expectedMlsdEntries(tree.root(), c.followsLinks, findings);
  const std::string expected = "Directory at: " + loopbackName() +
                               " (127.0.0.1) like user: anonymous System: Unix\r\n\r\n" + entries + EndMarker;
  EXPECT_EQ(result.report, expected) << result;
  EXPECT_NE(result.trace.find("MLSD /\r"), std::string::npos) << result;
  EXPECT_EQ(result.trace.find("LIST"), std::string::npos) << result;
  // The shortcut to a/b: another path to a/b, both listed.
  EXPECT_EQ(findings.sameDirectories.size(), c.followsLinks ? 1u : 0u);
  EXPECT_TRUE(findings.loops.empty());
  for (const std::string& pair : findings.sameDirectories)
    EXPECT_NE(run.summaryText().find(pair), std::string::npos) << pair << run.summaryText();
}

// A server that follows links shows a link to a folder as that folder, with
// its unique value. Whichever path comes first, the real folder's entries
// stand under its own path: `links-to-pub` sorts before `pub` and `bin`
// before `usr`. A link back to the root, known by MLST /, and one to an
// ancestor are loops, cut at once and named; the run is complete.
TEST(RealMlsdAliases, ARealFoldersEntriesStandUnderItsOwnPath) {
  TORVANE_REQUIRE_REAL_SERVER(RealKind::Pyftpdlib);
  FixtureTree tree;
  tree.file("pub/readme.txt", 3)
      .file("pub/docs/manual.txt", 5)
      .symlink("pub/docs/up", "../..")
      .symlink("pub/docs/back", "..")
      .symlink("links-to-pub", "pub")
      .file("usr/bin/tool", 7)
      .symlink("bin", "usr/bin");
  RealServer server(RealKind::Pyftpdlib, tree.root());
  ASSERT_EQ(server.start(), "");

  auto run = TorvaneRun::againstPort(server.port());
  run.user(AnonymousUser, AnonymousPassword).trace(TraceBasicAndProtocol);
  const RunResult result = run.run();

  ASSERT_TRUE(result.succeeded()) << result << server.log();
  for (const char* path : {"/pub/readme.txt", "/pub/docs/manual.txt", "/usr/bin/tool", "/links-to-pub/readme.txt",
                           "/bin/tool"})
    EXPECT_NE(result.report.find(std::string(" ") + path + "\r\n"), std::string::npos) << path << result;
  LinkFindings findings;
  const std::string entries = expectedMlsdEntries(tree.root(), true, findings);
  EXPECT_EQ(result.report, "Directory at: " + loopbackName() + " (127.0.0.1) like user: anonymous System: Unix\r\n\r\n" +
                               entries + EndMarker)
      << result;
  EXPECT_NE(result.trace.find("MLST /\r"), std::string::npos) << result;
  EXPECT_EQ(result.trace.find("MLSD /pub/docs/up"), std::string::npos) << result;
  EXPECT_EQ(result.trace.find("MLSD /pub/docs/back"), std::string::npos) << result;
  EXPECT_NE(result.err.find("Note: /pub/docs/up is the directory / (the same unique value): not descended"),
            std::string::npos)
      << result;
  EXPECT_FALSE(findings.loops.empty());
  for (const std::string& note : findings.loops) EXPECT_NE(result.err.find(note), std::string::npos) << note << result;
  ASSERT_EQ(findings.sameDirectories.size(), 2u);
  const std::string summary = run.summaryText();
  for (const std::string& pair : findings.sameDirectories) EXPECT_NE(summary.find(pair), std::string::npos) << pair << summary;
  // The pairs below them (/pub/docs and /links-to-pub/docs) are the same again: not named.
  EXPECT_EQ(count(summary, "\"same_as\""), 2) << summary;
  EXPECT_NE(summary.find("{\"path\": \"/pub\", \"same_as\": \"/links-to-pub\"}"), std::string::npos) << summary;
  EXPECT_NE(summary.find("{\"path\": \"/usr/bin\", \"same_as\": \"/bin\"}"), std::string::npos) << summary;
  EXPECT_NE(summary.find("\"status\": \"complete\""), std::string::npos) << summary;
}

// Under a Path, a link back to the walk's start is known by MLST of that
// path: the server root's value names another directory there.
TEST(RealMlsdAliases, ALinkBackToThePathIsALoopCutAtOnce) {
  TORVANE_REQUIRE_REAL_SERVER(RealKind::Pyftpdlib);
  FixtureTree tree;
  tree.file("pub/readme.txt", 3).file("pub/docs/manual.txt", 5).symlink("pub/docs/up", "..").file("other.txt", 1);
  RealServer server(RealKind::Pyftpdlib, tree.root());
  ASSERT_EQ(server.start(), "");

  auto run = TorvaneRun::againstPort(server.port());
  run.user(AnonymousUser, AnonymousPassword).trace(TraceBasicAndProtocol).set("Path", "/pub");
  const RunResult result = run.run();

  ASSERT_TRUE(result.succeeded()) << result << server.log();
  EXPECT_NE(result.trace.find("MLST /pub\r"), std::string::npos) << result;
  EXPECT_EQ(result.trace.find("MLSD /pub/docs/up"), std::string::npos) << result;
  EXPECT_NE(result.err.find("Note: /pub/docs/up is the directory /pub (the same unique value): not descended"),
            std::string::npos)
      << result;
  for (const char* path : {"/pub/readme.txt", "/pub/docs/manual.txt", "/pub/docs/up"})
    EXPECT_NE(result.report.find(std::string(" ") + path + "\r\n"), std::string::npos) << path << result;
  EXPECT_EQ(result.report.find("/pub/docs/up/"), std::string::npos) << result;
  EXPECT_EQ(result.report.find("other.txt"), std::string::npos) << result;
}

// proftpd with ShowSymlinks off shows a link to an ancestor as a folder,
// with the ancestor's unique value: a loop that LIST could only guess at.
// The crawl cuts it at its first repeat and names both paths.
TEST(RealMlsdLoop, ALinkToAnAncestorIsCutAtItsFirstRepeat) {
  TORVANE_REQUIRE_REAL_SERVER(RealKind::Proftpd);
  FixtureTree tree;
  tree.dir("a").dir("a/b").file("a/b/f.txt", 4).symlink("a/b/up", "..");
  RealServer server(RealKind::Proftpd, tree.root());
  server.showSymlinksOff();
  ASSERT_EQ(server.start(), "");

  auto run = TorvaneRun::againstPort(server.port());
  run.user(AnonymousUser, AnonymousPassword).trace(TraceBasicAndProtocol);
  const RunResult result = run.run();

  EXPECT_TRUE(result.succeeded()) << result << server.log();
  EXPECT_NE(result.trace.find("MLSD /a/b\r"), std::string::npos) << result;
  EXPECT_EQ(result.trace.find("MLSD /a/b/up"), std::string::npos) << result;
  EXPECT_NE(result.report.find(" <DIR> /a/b/up\r\n"), std::string::npos) << result;
  EXPECT_NE(result.err.find("Note: /a/b/up is the directory /a (the same unique value): not descended"),
            std::string::npos)
      << result;
}

INSTANTIATE_TEST_SUITE_P(Servers, RealMlsdCrawl, ::testing::ValuesIn(MlsdCases),
                         [](const ::testing::TestParamInfo<MlsdCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace fixture
