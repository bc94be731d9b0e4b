// The ways users run inventories from scripts, against real servers: a
// starting directory, exclusions and a depth limit, a URL for the server, a
// .netrc for the password, records on standard output, and what changed
// since the last complete inventory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/real_servers.h"
#include "tests/support/test_certificates.h"
#include "tests/support/torvane_run.h"

namespace fixture {
namespace {

constexpr const char* EndMarker = "*** END WRITE DIRECTORY WITH NO ERROR ***\r\n";

std::string serverName(const ::testing::TestParamInfo<RealKind>& param) {
  std::string name = realKindName(param.param);
  std::erase(name, '-');
  return name;
}

// A tree with a subtree worth starting in, and names beside it that must
// not appear when it is.
void buildTree(FixtureTree& tree) {
  tree.dir("pub/docs/deep")
      .file("pub/docs/deep/leaf.txt", 7)
      .file("pub/docs/guide.txt", 300)
      .file("pub/README", 12345)
      .dir("pub/cache/objects")
      .file("pub/cache/objects/blob", 9)
      .dir("other")
      .file("other/secret.txt", 3);
}

// A run against `server` with the login every kind accepts (vsftpd:
// anonymous, since it checks passwords against the system's accounts).
TorvaneRun runAgainst(const RealServer& server) {
  auto run = TorvaneRun::againstPort(server.port());
  if (server.kind() != RealKind::Vsftpd) run.user(RealTestUser, realTestPassword());
  run.set("Host", server.address()).timeout(30).trace(3);
  return run;
}

// The entry paths of a report, in its order.
std::vector<std::string> reportPaths(const RunResult& r) {
  std::vector<std::string> paths;
  for (const std::string& line : r.reportLines()) {
    if (line.size() < 31 || line.compare(0, 4, "*** ") == 0 || line.compare(0, 13, "Directory at:") == 0) continue;
    paths.push_back(line.substr(30, line.size() - 31));
  }
  return paths;
}

class StartingPath : public ::testing::TestWithParam<RealKind> {};

// Only the subtree is listed; its lines keep their full paths; the header
// and the summary name it. A trailing '/' names the same directory; one with
// a blank is entered with CWD and listed without an argument.
TEST_P(StartingPath, ListsOnlyTheSubtreeWithFullPaths) {
  TORVANE_REQUIRE_REAL_SERVER(GetParam());
  FixtureTree tree;
  buildTree(tree);
  tree.dir("with blank/inner").file("with blank/inner/x", 1);
  RealServer server(GetParam(), tree.root());
  ASSERT_EQ(server.start(), "");
  const std::vector<std::string> pub = {
      "/pub/README", "/pub/cache", "/pub/cache/objects", "/pub/cache/objects/blob",
      "/pub/docs",   "/pub/docs/deep", "/pub/docs/deep/leaf.txt", "/pub/docs/guide.txt"};
  struct Case {
    const char* given;
    const char* named;
    std::vector<std::string> expected;  // sorted
  };
  const Case cases[] = {
      {"/pub", "/pub", pub},
      {"/pub/", "/pub", pub},
      {"/with blank", "/with blank", {"/with blank/inner", "/with blank/inner/x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    auto run = runAgainst(server);
    run.set("Path", c.given);
    const RunResult r = run.run();
    ASSERT_TRUE(r.succeeded()) << r << server.log();
    EXPECT_NE(r.report.find(std::string(" Path: ") + c.named + "\r\n\r\n"), std::string::npos) << r;
    EXPECT_NE(r.report.find(EndMarker), std::string::npos) << r;
    std::vector<std::string> paths = reportPaths(r);
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, c.expected) << r;
    EXPECT_NE(run.summaryText().find(std::string("\"path\": \"") + c.named + "\","), std::string::npos)
        << run.summaryText();
  }
}

// A directory the server does not have stops the run with its words; the
// report has no end marker.
TEST_P(StartingPath, RefusedPathIsAnErrorWithTheServersWords) {
  TORVANE_REQUIRE_REAL_SERVER(GetParam());
  FixtureTree tree;
  buildTree(tree);
  RealServer server(GetParam(), tree.root());
  ASSERT_EQ(server.start(), "");
  // Listed by its path, and entered with CWD (a blank in it).
  for (const std::string path : {"/nothing", "/no such dir"}) {
    SCOPED_TRACE(path);
    auto run = runAgainst(server);
    run.set("Path", path);
    const RunResult r = run.run();
    EXPECT_EQ(r.exitCode, 1) << r;
    EXPECT_NE(r.err.find("Error: The server refused the listing of " + path + ": 5"), std::string::npos) << r;
    EXPECT_EQ(r.report.find(EndMarker), std::string::npos) << r;
    EXPECT_NE(run.summaryText().find("\"status\": \"failed\""), std::string::npos) << run.summaryText();
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, StartingPath, ::testing::ValuesIn(allRealKinds()), serverName);

class Exclusions : public ::testing::TestWithParam<RealKind> {};

// An excluded or too-deep directory is a line of the report and is not
// listed; the summary counts it as excluded, the run is complete.
TEST_P(Exclusions, LeftOutDirectoriesAreReportedNotListed) {
  TORVANE_REQUIRE_REAL_SERVER(GetParam());
  FixtureTree tree;
  buildTree(tree);
  RealServer server(GetParam(), tree.root());
  ASSERT_EQ(server.start(), "");
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::string> expected;  // sorted
    int excluded;
  };
  const Case cases[] = {
      {"anchoredAndAnywhere",
       {"--exclude", "/pub/cache", "--exclude=deep"},
       {"/other", "/other/secret.txt", "/pub", "/pub/README", "/pub/cache", "/pub/docs", "/pub/docs/deep",
        "/pub/docs/guide.txt"},
       2},
      {"starAcrossNames", {"--exclude", "/pub/**"}, {"/other", "/other/secret.txt", "/pub", "/pub/README",
        "/pub/cache", "/pub/docs"}, 2},
      {"depthOne", {"--max-depth", "1"}, {"/other", "/pub"}, 2},
      {"depthOneBelowPath", {"--max-depth=1", "--path", "/pub"},
       {"/pub/README", "/pub/cache", "/pub/docs"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = runAgainst(server);
    std::vector<std::string> args = c.options;
    args.push_back(run.iniPath());
    run.arguments(args);
    const RunResult r = run.run();
    ASSERT_TRUE(r.succeeded()) << r << server.log();
    EXPECT_NE(r.report.find(EndMarker), std::string::npos) << r;
    std::vector<std::string> paths = reportPaths(r);
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, c.expected) << r;
    const std::string summary = run.summaryText();
    EXPECT_NE(summary.find("\"status\": \"complete\""), std::string::npos) << summary;
    EXPECT_NE(summary.find("\"excluded\": " + std::to_string(c.excluded) + ",\n"), std::string::npos) << summary;
    EXPECT_NE(summary.find("\"missing\": []"), std::string::npos) << summary;
    EXPECT_EQ(r.err.find("Missing"), std::string::npos) << r;
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, Exclusions, ::testing::ValuesIn(allRealKinds()), serverName);

// The URL names server, port, user and path; the INI beside it gives the
// rest (here a wrong Port, which the URL's wins over); an option still wins
// over the URL.
TEST(UrlArgument, NamesTheServerAndAnOptionStillWins) {
  TORVANE_REQUIRE_REAL_SERVER(RealKind::Pyftpdlib);
  FixtureTree tree;
  buildTree(tree);
  RealServer server(RealKind::Pyftpdlib, tree.root());
  ASSERT_EQ(server.start(), "");
  const std::string url =
      std::string("ftp://") + RealTestUser + "@127.0.0.1:" + std::to_string(server.port()) + "/p%75b";
  struct Case {
    const char* name;
    std::vector<std::string> before;  // options before the URL
    std::string path;
  };
  const Case cases[] = {{"urlAlone", {}, "/pub"}, {"pathOption", {"--path", "/pub/docs"}, "/pub/docs"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = TorvaneRun::againstPort(1);
    run.set("User", "someone-else").set("Password", realTestPassword()).trace(3);
    std::vector<std::string> args = c.before;
    args.push_back(url);
    args.push_back(run.iniPath());
    run.arguments(args);
    const RunResult r = run.run();
    ASSERT_TRUE(r.succeeded()) << r << server.log();
    EXPECT_NE(r.report.find("like user: torvanetest System: Unix Path: " + c.path + "\r\n"), std::string::npos)
        << r;
    EXPECT_NE(r.report.find(" " + c.path + "/"), std::string::npos) << r;
    EXPECT_EQ(r.report.find("/other"), std::string::npos) << r;
  }
}

// ftps:// is TLS from the first byte.
TEST(UrlArgument, FtpsIsImplicitTls) {
  TORVANE_REQUIRE_REAL_SERVER(RealKind::Vsftpd);
  const TestCertificates& certificates = TestCertificates::shared();
  FixtureTree tree;
  buildTree(tree);
  RealServer server(RealKind::Vsftpd, tree.root());
  server.ftps(Ftps::Implicit, certificates.certificate(Cert::Leaf), certificates.key(Cert::Leaf));
  ASSERT_EQ(server.start(), "");
  auto run = TorvaneRun::againstPort(1);
  run.set("TLSCAFile", certificates.certificate(Cert::Authority)).set("Mode", "passive").trace(3);
  run.arguments({"ftps://127.0.0.1:" + std::to_string(server.port()) + "/pub/docs", run.iniPath()});
  const RunResult r = run.run();
  ASSERT_TRUE(r.succeeded()) << r << server.log();
  EXPECT_NE(r.report.find(" /pub/docs/deep/leaf.txt\r\n"), std::string::npos) << r;
  EXPECT_NE(r.trace.find("Control connection secured"), std::string::npos) << r;
  EXPECT_LT(r.trace.find("Control connection secured"), r.trace.find("USER")) << r;
}

// Refused as --password is: a configuration error before anything is sent
// or written, the password never repeated.
TEST(UrlArgument, APasswordInTheUrlIsRefused) {
  auto run = TorvaneRun::againstPort(1);
  run.arguments({"ftp://me:s3cret@127.0.0.1:1/", run.iniPath()});
  const RunResult r = run.run();
  EXPECT_EQ(r.exitCode, 2) << r;
  EXPECT_EQ(r.err.rfind("torvane: the URL holds a password, which is never taken from the command line", 0), 0u)
      << r;
  EXPECT_EQ(r.err.find("s3cret"), std::string::npos) << r;
  EXPECT_FALSE(r.reportExists) << r;
}

// The login of the server's entry in .netrc (named by NETRC, in the test's
// own folder): an INI with neither User nor Password logs in with it.
TEST(Netrc, GivesTheLoginWhereNothingElseDoes) {
  TORVANE_REQUIRE_REAL_SERVER(RealKind::Pyftpdlib);
  FixtureTree tree;
  buildTree(tree);
  RealServer server(RealKind::Pyftpdlib, tree.root());
  ASSERT_EQ(server.start(), "");
  auto run = TorvaneRun::againstPort(server.port());
  run.trace(3);
  const std::string netrc = run.root() + "/netrc";
  {
    std::ofstream(netrc) << "machine 127.0.0.1\n  login " << RealTestUser << "\n  password " << realTestPassword()
                         << "\ndefault login anonymous password nobody@\n";
  }
  ::chmod(netrc.c_str(), 0600);
  run.launcher({"/usr/bin/env", "-u", "TORVANE_PASSWORD", "NETRC=" + netrc});
  const RunResult r = run.run();
  ASSERT_TRUE(r.succeeded()) << r << server.log();
  EXPECT_NE(r.report.find("like user: torvanetest "), std::string::npos) << r;
  EXPECT_NE(r.report.find(" /pub/docs/deep/leaf.txt\r\n"), std::string::npos) << r;
  EXPECT_EQ(r.err, "") << r;

  // Others can read it: the run goes on, with the warning a readable INI gets.
  ::chmod(netrc.c_str(), 0644);
  const RunResult warned = run.run();
  ASSERT_TRUE(warned.succeeded()) << warned;
  EXPECT_EQ(warned.err, "Warning: the .netrc file " + netrc + " holds a password and others can read it (chmod go-r " +
                            netrc + ")\n")
      << warned;
  EXPECT_EQ(warned.err.find(realTestPassword()), std::string::npos);
}

// The records on standard output are the files' records, byte for byte,
// while the report is written as always.
TEST(StdoutRecords, AreTheFilesRecordsWhileTheReportIsWritten) {
  TORVANE_REQUIRE_REAL_SERVER(RealKind::Pyftpdlib);
  FixtureTree tree;
  buildTree(tree);
  RealServer server(RealKind::Pyftpdlib, tree.root());
  ASSERT_EQ(server.start(), "");
  for (const std::string format : {"jsonl", "csv"}) {
    SCOPED_TRACE(format);
    auto run = runAgainst(server);
    run.set("Output", format).set("Stdout", "none");
    run.arguments({"--stdout", format, run.iniPath()});
    const RunResult r = run.run();
    ASSERT_TRUE(r.succeeded()) << r << server.log();
    EXPECT_NE(r.report.find(EndMarker), std::string::npos) << r;
    std::string file;
    ASSERT_TRUE(readWholeFile(run.dir() + "/RIVAZ/127.0.0.1." + format, file));
    EXPECT_EQ(r.out, file) << r;
    EXPECT_NE(r.out.find("/pub/docs/deep/leaf.txt"), std::string::npos) << r;
  }
}

// A reader that goes away ends the run as a failure, with one clear line.
TEST(StdoutRecords, AClosedPipeStopsTheRun) {
  TORVANE_REQUIRE_REAL_SERVER(RealKind::Pyftpdlib);
  FixtureTree tree;
  // Enough directories that the reader is gone long before the last one.
  for (int i = 0; i < 100; ++i) tree.file("d" + std::to_string(i) + "/f", 1);
  RealServer server(RealKind::Pyftpdlib, tree.root());
  ASSERT_EQ(server.start(), "");
  auto run = runAgainst(server);
  run.arguments({"--stdout=jsonl", run.iniPath()});
  // The reader takes one line and goes; the exit status is torvane's.
  run.launcher({"/bin/bash", "-c", "\"$0\" \"$@\" | head -n 1 >/dev/null; exit ${PIPESTATUS[0]}"});
  const RunResult r = run.run();
  EXPECT_EQ(r.exitCode, 1) << r;
  EXPECT_NE(r.err.find("Error: cannot write the records to standard output (Broken pipe): the reader has gone, and "
                       "the run stops\n"),
            std::string::npos)
      << r;
  EXPECT_EQ(r.report.find(EndMarker), std::string::npos) << r;
  EXPECT_NE(run.summaryText().find("\"status\": \"failed\""), std::string::npos) << run.summaryText();
}

// Runs the schema validator on a file; its output, and whether all passed.
struct Validation {
  bool valid = false;
  std::string output;
};

Validation validate(const std::string& schema, const std::string& file, bool lines) {
  const std::string command = std::string("python3 ") + TORVANE_SOURCE_DIR + "/tests/support/validate_json.py " +
                              TORVANE_SOURCE_DIR + "/schemas/" + schema + " '" + file + "'" +
                              (lines ? " --lines" : "") + " 2>&1";
  Validation v;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return v;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) v.output.append(buffer, n);
  const int status = ::pclose(pipe);
  v.valid = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return v;
}

class Schemas : public ::testing::TestWithParam<RealKind> {};

// What real runs write matches the schemas: records of every type (a link,
// a name that is no UTF-8, times with and without a year), a complete
// summary with exclusions, and a failed one.
TEST_P(Schemas, RealOutputsMatchThem) {
  TORVANE_REQUIRE_REAL_SERVER(GetParam());
  FixtureTree tree;
  buildTree(tree);
  tree.symlink("pub/latest", "docs").file("pub/raw\xff\xfe.bin", 5ULL << 30, std::time(nullptr) - 3600);
  RealServer server(GetParam(), tree.root());
  ASSERT_EQ(server.start(), "");
  auto run = runAgainst(server);
  run.set("Output", "jsonl,csv").set("Exclude", "/other");
  const RunResult r = run.run();
  ASSERT_TRUE(r.succeeded()) << r << server.log();
  const std::string jsonl = run.dir() + "/RIVAZ/127.0.0.1.jsonl";
  std::string records;
  ASSERT_TRUE(readWholeFile(jsonl, records));
  // pyftpdlib's MLSD follows links and sends '?' for bytes that are no UTF-8.
  if (GetParam() != RealKind::Pyftpdlib) {
    EXPECT_NE(records.find("\"type\":\"link\""), std::string::npos) << records;
    EXPECT_NE(records.find("\"path_base64\""), std::string::npos) << records;
  }
  Validation v = validate("record.schema.json", jsonl, true);
  EXPECT_TRUE(v.valid) << v.output;
  const std::string summary = run.dir() + "/RIVAZ/127.0.0.1.summary.json";
  v = validate("summary.schema.json", summary, false);
  EXPECT_TRUE(v.valid) << v.output << run.summaryText();

  auto failing = runAgainst(server);
  failing.set("Path", "/nothing");
  const RunResult failed = failing.run();
  ASSERT_EQ(failed.exitCode, 1) << failed;
  v = validate("summary.schema.json", failing.dir() + "/RIVAZ/127.0.0.1.summary.json", false);
  EXPECT_TRUE(v.valid) << v.output << failing.summaryText();
}

INSTANTIATE_TEST_SUITE_P(Servers, Schemas, ::testing::ValuesIn(allRealKinds()), serverName);

// The schemas are strict enough to catch a wrong record or summary.
TEST(SchemasCatch, RecordsAndSummariesThatBreakThem) {
  auto run = TorvaneRun::againstPort(1);
  const std::string good =
      R"({"path":"/a","type":"file","size":1,"modified":"2021-06-15T10:20","year_guessed":false,"server_line":"x"})";
  const std::pair<const char*, std::string> records[] = {
      {"goodOne", good},
      {"unknownType", R"({"path":"/a","type":"folder","size":1,"modified":null,"year_guessed":false,"server_line":"x"})"},
      {"negativeSize", R"({"path":"/a","type":"file","size":-1,"modified":null,"year_guessed":false,"server_line":"x"})"},
      {"badDay", R"({"path":"/a","type":"file","size":1,"modified":"2021-13-01","year_guessed":false,"server_line":"x"})"},
      {"linkWithoutTarget",
       R"({"path":"/a","type":"link","size":1,"modified":null,"year_guessed":false,"server_line":"x"})"},
      {"fileWithTarget",
       R"({"path":"/a","type":"file","size":1,"modified":null,"year_guessed":false,"target":"b","server_line":"x"})"},
      {"unknownKey", R"({"path":"/a","type":"file","size":1,"modified":null,"year_guessed":false,"server_line":"x","owner":"me"})"},
      {"noServerLine", R"({"path":"/a","type":"file","size":1,"modified":null,"year_guessed":false})"},
  };
  for (const auto& [name, line] : records) {
    SCOPED_TRACE(name);
    const std::string file = run.root() + "/" + name + ".jsonl";
    { std::ofstream(file) << line << "\n"; }
    const Validation v = validate("record.schema.json", file, true);
    EXPECT_EQ(v.valid, std::string(name) == "goodOne") << v.output;
  }
  const std::string summary = run.root() + "/summary.json";
  { std::ofstream(summary) << R"({"status": "complete", "exit_status": 5})"; }
  EXPECT_FALSE(validate("summary.schema.json", summary, false).valid);
}

// The change records' kind and path, in the file's order.
std::vector<std::string> changeList(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    const std::size_t change = line.find("\"change\":\"") + 10;
    const std::size_t path = line.find("\"path\":\"") + 8;
    out.push_back(line.substr(change, line.find('"', change) - change) + " " +
                  line.substr(path, line.find('"', path) - path));
  }
  return out;
}

class Changes : public ::testing::TestWithParam<RealKind> {};

// A first run has nothing to compare with; after the tree changed, the
// second writes a record for each entry added, removed or changed, with the
// old and new values; a third over the same tree writes an empty file.
TEST_P(Changes, SinceTheLastCompleteInventory) {
  TORVANE_REQUIRE_REAL_SERVER(GetParam());
  FixtureTree tree;
  buildTree(tree);
  RealServer server(GetParam(), tree.root());
  ASSERT_EQ(server.start(), "");
  auto run = runAgainst(server);
  run.set("Output", "jsonl");
  const std::string changesPath = run.dir() + "/RIVAZ/127.0.0.1.changes.jsonl";
  const std::string previous = run.dir() + "/RIVAZ/127.0.0.1.previous";

  RunResult r = run.run();
  ASSERT_TRUE(r.succeeded()) << r << server.log();
  std::string changes;
  EXPECT_FALSE(readWholeFile(changesPath, changes));
  EXPECT_NE(run.summaryText().find("\"changes\": {\"written\": false, \"path\": null, \"compared_with\": null, "
                                "\"added\": null, \"removed\": null, \"changed\": null, \"reason\": \"there is no "
                                "earlier inventory to compare with\"},"),
            std::string::npos)
      << run.summaryText();

  // A file grows, another gets a new time, one is added; a folder with
  // its subtree goes, another comes; a file elsewhere goes.
  std::filesystem::remove_all(tree.root() + "/pub/cache");
  std::filesystem::remove(tree.root() + "/other/secret.txt");
  tree.file("pub/README", 999).file("pub/docs/new.txt", 4).dir("pub/added").file("pub/added/f", 1).dir("pub").dir(
      "other");
  const std::time_t later = FixtureTree::DefaultTime + 86400;
  const timespec times[2] = {{later, 0}, {later, 0}};
  ::utimensat(AT_FDCWD, (tree.root() + "/pub/docs/guide.txt").c_str(), times, 0);
  ::utimensat(AT_FDCWD, (tree.root() + "/pub/docs").c_str(), times, 0);

  r = run.run();
  ASSERT_TRUE(r.succeeded()) << r << server.log();
  ASSERT_TRUE(readWholeFile(changesPath, changes)) << r;
  std::vector<std::string> listed = changeList(changes);
  // Directory by directory in the report's order: /other before /pub's.
  const auto at = [&](const std::string& what) { return std::find(listed.begin(), listed.end(), what) - listed.begin(); };
  EXPECT_LT(at("removed /other/secret.txt"), at("added /pub/docs/new.txt")) << changes;
  std::sort(listed.begin(), listed.end());
  const std::vector<std::string> expected = {
      "added /pub/added",        "added /pub/added/f",          "added /pub/docs/new.txt",
      "changed /pub/README",     "changed /pub/docs",           "changed /pub/docs/guide.txt",
      "removed /other/secret.txt", "removed /pub/cache",        "removed /pub/cache/objects",
      "removed /pub/cache/objects/blob"};
  EXPECT_EQ(listed, expected) << changes;
  EXPECT_NE(changes.find(R"({"change":"changed","path":"/pub/README","fields":["size"],"old":{"type":"file","size":12345,"modified":"2021-06-15)"),
            std::string::npos)
      << changes;
  EXPECT_NE(changes.find(R"("new":{"type":"file","size":999,"modified":"2021-06-15)"), std::string::npos) << changes;
  EXPECT_NE(changes.find(R"({"change":"added","path":"/pub/added/f","old":null,"new":{"type":"file","size":1,)"),
            std::string::npos)
      << changes;
  EXPECT_NE(changes.find(R"({"change":"removed","path":"/pub/cache","old":{"type":"dir","size":0,)"),
            std::string::npos)
      << changes;
  EXPECT_NE(changes.find(R"("path":"/pub/docs/guide.txt","fields":["modified"])"), std::string::npos) << changes;
  Validation v = validate("changes.schema.json", changesPath, true);
  EXPECT_TRUE(v.valid) << v.output;
  std::string summary = run.summaryText();
  EXPECT_NE(summary.find("\"changes\": {\"written\": true, \"path\": \"" + changesPath + "\", \"compared_with\": \"" +
                         previous + "\", \"added\": 3, \"removed\": 4, \"changed\": 3, \"reason\": \"\"},"),
            std::string::npos)
      << summary;
  v = validate("summary.schema.json", run.dir() + "/RIVAZ/127.0.0.1.summary.json", false);
  EXPECT_TRUE(v.valid) << v.output;

  r = run.run();
  ASSERT_TRUE(r.succeeded()) << r;
  ASSERT_TRUE(readWholeFile(changesPath, changes)) << r;
  EXPECT_EQ(changes, "");
  EXPECT_NE(run.summaryText().find("\"added\": 0, \"removed\": 0, \"changed\": 0, \"reason\": \"\"},"),
            std::string::npos)
      << run.summaryText();

  // A run that fails after login leaves no changes file, and the next
  // complete one compares with the last complete inventory, not the torn one.
  auto failing = runAgainst(server);
  failing.set("Output", "jsonl").set("Dir", run.dir()).set("Path", "/nothing");
  ASSERT_EQ(failing.run().exitCode, 1);
  EXPECT_FALSE(readWholeFile(changesPath, changes));
  EXPECT_NE(run.summaryText().find("\"reason\": \"the run is not complete\"}"), std::string::npos) << run.summaryText();
  tree.file("pub/after-the-failure", 2).dir("pub");
  // The tree puts back the times it made: these two keep their later one.
  ::utimensat(AT_FDCWD, (tree.root() + "/pub/docs/guide.txt").c_str(), times, 0);
  ::utimensat(AT_FDCWD, (tree.root() + "/pub/docs").c_str(), times, 0);
  r = run.run();
  ASSERT_TRUE(r.succeeded()) << r;
  ASSERT_TRUE(readWholeFile(changesPath, changes)) << r;
  EXPECT_EQ(changeList(changes), std::vector<std::string>{"added /pub/after-the-failure"}) << changes;
}

INSTANTIATE_TEST_SUITE_P(Servers, Changes, ::testing::ValuesIn(allRealKinds()), serverName);

// The entries of a folder, for "nothing was written here".
std::vector<std::string> folderEntries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  return names;
}

// --check logs in, lists Path once, prints what it found, writes nothing.
TEST(Check, TellsWhatItFoundAndWritesNothing) {
  TORVANE_REQUIRE_REAL_SERVER(RealKind::Pyftpdlib);
  FixtureTree tree;
  buildTree(tree);
  RealServer server(RealKind::Pyftpdlib, tree.root());
  ASSERT_EQ(server.start(), "");
  auto run = runAgainst(server);
  run.set("Mode", "passive").set("Path", "/pub");
  run.arguments({"--check", run.iniPath()});
  const RunResult r = run.run();
  ASSERT_TRUE(r.succeeded()) << r << server.log();
  EXPECT_EQ(r.out, "Server: 127.0.0.1 port " + std::to_string(server.port()) +
                       ", user torvanetest\n"
                       "TLS: off\n"
                       "Kind: Unix\n"
                       "Working directory: /\n"
                       "Features: MLST TYPE*;PERM*;SIZE*;MODIFY*;UNIQUE*;UNIX.MODE;UNIX.UID;UNIX.GID;, UTF8, EPSV\n"
                       // README, cache and docs: the start's own listing, nothing below it.
                       "Listing: MLSD /pub: 3 entries\n"
                       "Data connection: passive: works\n"
                       "Check: a crawl would start\n")
      << r;
  EXPECT_EQ(r.err, "") << r;
  EXPECT_TRUE(folderEntries(run.dir()).empty()) << r;

  // What a crawl would end with, when it would not start.
  auto refused = runAgainst(server);
  refused.arguments({"--check", "--path", "/nothing", refused.iniPath()});
  const RunResult no = refused.run();
  EXPECT_EQ(no.exitCode, 1) << no;
  EXPECT_NE(no.err.find("Error: The server refused the listing of /nothing: 550"), std::string::npos) << no;
  EXPECT_NE(no.out.find("Listing: /nothing was not listed\nCheck: a crawl would end with exit status 1\n"),
            std::string::npos)
      << no;
  EXPECT_TRUE(folderEntries(refused.dir()).empty()) << no;
}

// With TLS the certificate's fingerprint is told, as TLSFingerprint takes it.
TEST(Check, TellsTheCertificatesFingerprint) {
  TORVANE_REQUIRE_REAL_SERVER(RealKind::Vsftpd);
  const TestCertificates& certificates = TestCertificates::shared();
  FixtureTree tree;
  buildTree(tree);
  RealServer server(RealKind::Vsftpd, tree.root());
  server.ftps(Ftps::Explicit, certificates.certificate(Cert::Leaf), certificates.key(Cert::Leaf));
  ASSERT_EQ(server.start(), "");
  auto run = runAgainst(server);
  run.set("TLS", "explicit").set("TLSCAFile", certificates.certificate(Cert::Authority));
  run.arguments({"--check", run.iniPath()});
  const RunResult r = run.run();
  ASSERT_TRUE(r.succeeded()) << r << server.log();
  EXPECT_NE(r.out.find("TLS: explicit (TLSv1."), std::string::npos) << r;
  EXPECT_NE(r.out.find("), certificate SHA-256 " + certificates.fingerprint(Cert::Leaf) + "\n"), std::string::npos)
      << r;
  EXPECT_NE(r.out.find("\nWorking directory: /\nFeatures: "), std::string::npos) << r;
  EXPECT_NE(r.out.find("AUTH TLS"), std::string::npos) << r;
  EXPECT_NE(r.out.find("Check: a crawl would start\n"), std::string::npos) << r;
  EXPECT_TRUE(folderEntries(run.dir()).empty()) << r;
}

// A state file of the whole tree is not replayed into a run of a subtree:
// its records are of other directories.
TEST(ResumeWithPath, AJournalOfAnotherSubtreeStartsAfresh) {
  TORVANE_REQUIRE_REAL_SERVER(RealKind::Vsftpd);
  FixtureTree tree;
  for (int d = 0; d < 8; ++d) {
    for (int f = 0; f < 150; ++f) tree.dir("d" + std::to_string(d) + "/f" + std::to_string(f));
  }
  RealServer server(RealKind::Vsftpd, tree.root());
  ASSERT_EQ(server.start(), "");
  auto clean = runAgainst(server);
  clean.set("Path", "/d3").set("Listing", "list");
  const RunResult expected = clean.run();
  ASSERT_TRUE(expected.succeeded()) << expected;

  auto whole = runAgainst(server);
  whole.set("Listing", "list").set("Resume", 1);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(whole.run().succeeded());
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  bool cut = false;
  for (const double part : {0.5, 0.3, 0.15}) {
    whole.deadline(std::chrono::milliseconds(static_cast<long>(took.count() * part) + 20));
    // Killed as it ended, or before its state file, it left nothing to resume.
    const RunResult first = whole.run();
    if ((cut = first.timedOut && std::filesystem::exists(whole.reportPath() + ".state"))) break;
  }
  if (!cut) GTEST_SKIP() << "no run was cut off with a state file to resume";

  whole.deadline(std::chrono::milliseconds(60000));
  whole.set("Path", "/d3");
  const RunResult resumed = whole.run();
  ASSERT_TRUE(resumed.succeeded()) << resumed;
  EXPECT_EQ(resumed.trace.find("Resuming: "), std::string::npos) << resumed;
  EXPECT_EQ(reportPaths(resumed), reportPaths(expected)) << resumed;
}

}  // namespace
}  // namespace fixture
