// Reading the settings from real INI files: defaults, the limits, the
// derived trace values, and the values that are configuration errors.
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
  EXPECT_EQ(Config.listing, ListingMode::Auto);
  EXPECT_EQ(Config.connections, 1);
  EXPECT_EQ(Config.reconnect, 5);
  EXPECT_STREQ(Config.tracePath, "/srv/out/TORVANE.DBG");
}

TEST_F(SettingsTest, EveryKeyIsTaken) {
  read(writeIni("Host=ftp.example.test\nUser=walker\nPassword=secret\nDir=/srv/out\n"
                "Debug=RUN.LOG\nRetry=1\nTrace=59\nTraceLen=2\nPort=2121\nTimeout=0\nListing=mlsd\n"),
       true);
  EXPECT_EQ(Config.listing, ListingMode::Mlsd);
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

TEST_F(SettingsTest, ValuesAreJoinedAsTheyStandUpToTheirLimits) {
  struct Case {
    const char* name;
    std::string body;
    std::string tracePath;
  };
  const std::string longestDir = "/" + std::string(DirSize - 2, 'd');
  const Case cases[] = {
      {"debugOf12", "Dir=/o\nDebug=ABCDEFGHIJKL\n", "/o/ABCDEFGHIJKL"},
      // No test for a Dir that already ends in the separator.
      {"dirWithTrailingSlash", "Dir=/o/\n", "/o//TORVANE.DBG"},
      {"dirOf246", "Dir=" + longestDir + "\nDebug=ABCDEFGHIJKL\n", longestDir + "/ABCDEFGHIJKL"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read(writeIni(c.body), true), "") << c.name;
    EXPECT_EQ(std::string(Config.tracePath), c.tracePath) << c.name;
  }
  read(writeIni("Dir=/o\nHost=" + std::string(HostSize - 1, 'h') + "\n"), true);
  EXPECT_EQ(std::string(Config.host), std::string(HostSize - 1, 'h'));
}

// A value that cannot be used whole is refused, never cut or guessed: a cut
// Dir or Debug names another place, a cut Host another server.
TEST_F(SettingsTest, ValuesThatCannotBeUsedAreConfigurationErrors) {
  struct Case {
    const char* name;
    std::string body;
    std::string message;  // after "Configuration error: ", before " in <ini>)"
  };
  const Case cases[] = {
      {"dirOneTooLong", "Dir=/" + std::string(DirSize - 1, 'd') + "\n",
       "Dir is longer than 246 characters (Dir=/" + std::string(63, 'd') + "..."},
      {"debugOneTooLong", "Dir=/o\nDebug=ABCDEFGHIJKLM\n",
       "Debug is longer than 12 characters (Debug=ABCDEFGHIJKLM"},
      {"hostTooLong", "Dir=/o\nHost=" + std::string(HostSize, 'h') + "\n",
       "Host is longer than 255 characters (Host=" + std::string(64, 'h') + "..."},
      {"userTooLong", "Dir=/o\nUser=" + std::string(UserSize, 'u') + "\n",
       "User is longer than 255 characters (User=" + std::string(64, 'u') + "..."},
      // The password itself is never shown.
      {"passwordTooLong", "Dir=/o\nPassword=" + std::string(PasswordSize, 'p') + "\n",
       "Password is longer than 255 characters (Password in "},
      {"portZero", "Dir=/o\nPort=0\n", "Port must be a number from 1 to 65535 (Port=0"},
      {"portTooHigh", "Dir=/o\nPort=65536\n", "Port must be a number from 1 to 65535 (Port=65536"},
      {"portNegative", "Dir=/o\nPort=-21\n", "Port must be a number from 1 to 65535 (Port=-21"},
      {"portWord", "Dir=/o\nPort=ftp\n", "Port must be a number from 1 to 65535 (Port=ftp"},
      {"portTrailing", "Dir=/o\nPort=21x\n", "Port must be a number from 1 to 65535 (Port=21x"},
      {"portEmpty", "Dir=/o\nPort=\n", "Port must be a number from 1 to 65535 (Port="},
      {"portHuge", "Dir=/o\nPort=99999999999999999999\n",
       "Port must be a number from 1 to 65535 (Port=99999999999999999999"},
      {"timeoutNegative", "Dir=/o\nTimeout=-1\n",
       "Timeout must be a number of seconds, 0 or more (Timeout=-1"},
      {"timeoutWord", "Dir=/o\nTimeout=soon\n",
       "Timeout must be a number of seconds, 0 or more (Timeout=soon"},
      {"connectionsZero", "Dir=/o\nConnections=0\n", "Connections must be a number from 1 to 16 (Connections=0"},
      {"connectionsTooMany", "Dir=/o\nConnections=17\n",
       "Connections must be a number from 1 to 16 (Connections=17"},
      {"connectionsWord", "Dir=/o\nConnections=many\n",
       "Connections must be a number from 1 to 16 (Connections=many"},
      {"reconnectNegative", "Dir=/o\nReconnect=-1\n", "Reconnect must be a number, 0 or more (Reconnect=-1"},
      {"listingUnknown", "Dir=/o\nListing=nlst\n", "Listing must be auto, list or mlsd (Listing=nlst"},
      {"listingEmpty", "Dir=/o\nListing=\n", "Listing must be auto, list or mlsd (Listing="},
      {"hostWithPort", "Dir=/o\nHost=ftp.example.test:2121\n",
       "Host must not hold a port (Host=ftp.example.test:2121"},
      {"hostUrl", "Dir=/o\nHost=ftp://ftp.example.test\n",
       "Host must be a host name or address, not a URL (Host=ftp://ftp.example.test"},
      // The first problem in the order of the keys is the one told.
      {"firstOfTwo", "Dir=/o\nTimeout=-1\nPort=0\n", "Port must be a number from 1 to 65535 (Port=0"},
  };
  for (const Case& c : cases) {
    const std::string ini = writeIni(c.body);
    const std::string shown = read(ini, false);
    EXPECT_EQ(shown.rfind("Configuration error: " + c.message, 0), 0u) << c.name << ": " << shown;
    EXPECT_NE(shown.find(" in " + ini + ")"), std::string::npos) << c.name << ": " << shown;
    EXPECT_EQ(shown.find("ppp"), std::string::npos) << c.name << ": " << shown;
  }
  // The port's message says what to write instead.
  EXPECT_NE(read(writeIni("Dir=/o\nHost=h:2121\n"), false).find("give the port as Port=2121"),
            std::string::npos);
}

TEST_F(SettingsTest, NumbersWithinTheirRangesAndIpv6HostsAreTaken) {
  read(writeIni("Dir=/o\nPort=65535\nTimeout=+0\nHost=::1\n"), true);
  EXPECT_EQ(Config.port, 65535);
  EXPECT_EQ(Config.timeout, 0);
  EXPECT_STREQ(Config.host, "::1");
  read(writeIni("Dir=/o\nPort= 1 \n"), true);
  EXPECT_EQ(Config.port, 1);
  read(writeIni("Dir=/o\nConnections=16\n"), true);
  EXPECT_EQ(Config.connections, 16);
  // The three listing modes, in any letter case.
  read(writeIni("Dir=/o\nListing=LIST\n"), true);
  EXPECT_EQ(Config.listing, ListingMode::List);
  read(writeIni("Dir=/o\nListing=Auto\n"), true);
  EXPECT_EQ(Config.listing, ListingMode::Auto);
}

TEST_F(SettingsTest, AByteOrderMarkAtTheTopIsSkipped) {
  const fs::path path = dir_ / "bom.ini";
  std::ofstream(path) << "\xEF\xBB\xBF[General]\nDir=/o\nHost=bom.example.test\n";
  EXPECT_EQ(read(path.string(), true), "");
  EXPECT_STREQ(Config.host, "bom.example.test");
  EXPECT_STREQ(Config.dir, "/o");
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
