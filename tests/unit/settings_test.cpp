// Reading the settings from real INI files: defaults, the cut limits, the
// derived trace values, and the one error (no Dir).
#include "app/settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

class SettingsTest : public testing::Test {
 protected:
  void SetUp() override {
    saved_ = Config;
    char pattern[] = "/tmp/settings_test.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    fs::remove_all(dir_);
    Config = saved_;
  }

  // Writes section General with the given body lines; returns its path.
  std::string writeIni(const std::string& body, const std::string& name = "site.ini") {
    const fs::path path = dir_ / name;
    std::ofstream(path) << "[General]\n" << body;
    return path.string();
  }

  // Reads the settings, returning what they showed on standard error.
  std::string read(const std::string& iniPath, bool expected) {
    testing::internal::CaptureStderr();
    const bool ok = readSettings(iniPath.c_str());
    std::string shown = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ok, expected) << iniPath;
    return shown;
  }

  fs::path dir_;
  Settings saved_{};
};

TEST_F(SettingsTest, OnlyDirGivesEveryDefault) {
  EXPECT_EQ(read(writeIni("Dir=/srv/out\n"), true), "");
  EXPECT_STREQ(Config.host, DefaultHost);
  EXPECT_STREQ(Config.user, "anonymous");
  EXPECT_STREQ(Config.password, DefaultPassword);
  EXPECT_STREQ(Config.dir, "/srv/out");
  EXPECT_STREQ(Config.debug, "TORVANE.DBG");
  EXPECT_EQ(Config.retry, 3);
  EXPECT_EQ(Config.trace, 0);
  EXPECT_EQ(Config.traceLen, 80);
  EXPECT_EQ(Config.traceLimit, 80000);
  EXPECT_EQ(Config.port, 21);
  EXPECT_EQ(Config.timeout, 300);
  EXPECT_STREQ(Config.tracePath, "/srv/out/TORVANE.DBG");
}

TEST_F(SettingsTest, EveryKeyIsTaken) {
  read(writeIni("Host=ftp.example.test\nUser=walker\nPassword=secret\nDir=/srv/out\n"
                "Debug=RUN.LOG\nRetry=1\nTrace=59\nTraceLen=2\nPort=2121\nTimeout=0\n"),
       true);
  EXPECT_STREQ(Config.host, "ftp.example.test");
  EXPECT_STREQ(Config.user, "walker");
  EXPECT_STREQ(Config.password, "secret");
  EXPECT_STREQ(Config.debug, "RUN.LOG");
  EXPECT_EQ(Config.retry, 1);
  EXPECT_EQ(Config.trace, 59);
  EXPECT_EQ(Config.traceLimit, 2000);
  EXPECT_EQ(Config.port, 2121);
  EXPECT_EQ(Config.timeout, 0);
  EXPECT_STREQ(Config.tracePath, "/srv/out/RUN.LOG");
}

TEST_F(SettingsTest, ValuesAreCutToTheirBuffersAndJoinedAsTheyStand) {
  struct Case {
    const char* name;
    std::string body;
    std::string tracePath;
  };
  const std::string longDir = "/" + std::string(300, 'd');
  const Case cases[] = {
      {"debugCutTo12", "Dir=/o\nDebug=ABCDEFGHIJKLMNOP\n", "/o/ABCDEFGHIJKL"},
      // No test for a Dir that already ends in the separator.
      {"dirWithTrailingSlash", "Dir=/o/\n", "/o//TORVANE.DBG"},
      {"dirCutTo246", "Dir=" + longDir + "\nDebug=ABCDEFGHIJKLM\n",
       longDir.substr(0, DirSize - 1) + "/ABCDEFGHIJKL"},
  };
  for (const Case& c : cases) {
    read(writeIni(c.body), true);
    EXPECT_EQ(std::string(Config.tracePath), c.tracePath) << c.name;
  }
  read(writeIni("Dir=/o\nHost=" + std::string(400, 'h') + "\n"), true);
  EXPECT_EQ(std::string(Config.host), std::string(HostSize - 1, 'h'));
}

TEST_F(SettingsTest, ZeroTraceLenGivesAZeroLimit) {
  read(writeIni("Dir=/o\nTraceLen=0\n"), true);
  EXPECT_EQ(Config.traceLimit, 0);
  // Widened before the product, so a large value does not wrap.
  read(writeIni("Dir=/o\nTraceLen=3000000\n"), true);
  EXPECT_EQ(Config.traceLimit, 3000000000L);
}

TEST_F(SettingsTest, MissingOrEmptyDirIsAConfigurationError) {
  const std::string missingFile = (dir_ / "absent.ini").string();
  EXPECT_EQ(read(missingFile, false),
            "Configuration error: Can't find Dir parameter in " + missingFile + "\n");
  EXPECT_STREQ(Config.user, "anonymous") << "a missing file still gives the defaults";

  const std::string emptyDir = writeIni("Host=h\nDir=\n");
  EXPECT_EQ(read(emptyDir, false),
            "Configuration error: Can't find Dir parameter in " + emptyDir + "\n");
}

TEST_F(SettingsTest, AnOverlongIniPathKeepsItsEndInTheMessage) {
  // 227 characters fit the message whole; one more and its start gives way.
  const std::string fits = "/" + std::string(226, 'f');
  EXPECT_EQ(read(fits, false), "Configuration error: Can't find Dir parameter in " + fits + "\n");

  const std::string tooLong = "/" + std::string(250, 'g') + "/TAIL.INI";
  const std::string shown = read(tooLong, false);
  const std::string expected = "Configuration error: Can't find Dir parameter in ..." +
                               tooLong.substr(tooLong.size() - 224) + "\n";
  EXPECT_EQ(shown, expected);
  EXPECT_EQ(shown.size() - std::string("Configuration error: ").size() - 1, 255u);
}

}  // namespace
