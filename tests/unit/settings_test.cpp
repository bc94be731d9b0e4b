// Reading the settings from real INI files: defaults, the limits, the
// derived trace values, and the values that are configuration errors.
#include "app/settings.h"

#include "app/setting_table.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A SHA-256 fingerprint in the form the certificate check takes.
const std::string Pin =
    "3F:1A:00:FF:10:20:30:40:50:60:70:80:90:A0:B0:C0:D0:E0:F0:01:02:03:04:05:06:07:08:09:0A:0B:0C:9C";

// Every test here works on the one global Config, which readSettings fills, so the fixture copies
// it before the test and puts it back afterwards. Each test also gets a temporary folder of its
// own. The usual path is writeIni for the file, read for the call and its standard error, then
// checks on Config.
class SettingsTest : public testing::Test {
 protected:
  void SetUp() override {
    // Saved before the first read, so that TearDown hands the next test the Config this one found.
    saved_ = Config;
    // mkdtemp writes the folder's real name over the six X's, so the pattern must be a writable
    // array and not a pointer to a literal.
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
    // The name is the same by default, so a second call in one test overwrites the first file. A
    // test that needs two files at once has to pass a name for one of them.
    const fs::path path = dir_ / name;
    std::ofstream(path) << "[General]\n" << body;
    return path.string();
  }

  // Reads the settings, returning what they showed on standard error.
  std::string read(const std::string& iniPath, bool expected,
                   const std::vector<std::pair<std::string, std::string>>& options = {},
                   IniNaming naming = IniNaming::Named) {
    // The options keep their order and their repeats, as they would stand on a command line; a
    // test below relies on this when it gives the port twice.
    std::vector<GivenSetting> given;
    for (const auto& [option, value] : options) given.push_back({settingByOption(option), value});
    // Only the call itself is captured. The captured text is taken before the check below, so the
    // capture has ended whatever the result is.
    testing::internal::CaptureStderr();
    const bool ok = readSettings(iniPath.c_str(), given, naming);
    std::string shown = testing::internal::GetCapturedStderr();
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile in
    // a function that returns a string.
    EXPECT_EQ(ok, expected) << iniPath;
    return shown;
  }

  fs::path dir_;
  // The global Config as it stood before the test.
  Settings saved_{};
};

TEST_F(SettingsTest, OnlyDirGivesEveryDefault) {
  // An empty text means more than success: a file with nothing but Dir gives no warning either.
  EXPECT_EQ(read(writeIni("Dir=/srv/out\n"), true), "");
  EXPECT_STREQ(Config.host, DefaultHost);
  EXPECT_STREQ(Config.user, "anonymous");
  EXPECT_STREQ(Config.password, DefaultPassword);
  EXPECT_STREQ(Config.dir, "/srv/out");
  EXPECT_STREQ(Config.debug, "TORVANE.DBG");
  EXPECT_EQ(Config.retry, 3);
  EXPECT_EQ(Config.trace, 0);
  EXPECT_EQ(Config.traceLen, 80);
  // TraceLen counts thousands of bytes, so the default of 80 becomes a limit of 80 * 1000 = 80000.
  EXPECT_EQ(Config.traceLimit, 80000);
  EXPECT_EQ(Config.port, 21);
  EXPECT_EQ(Config.timeout, 300);
  EXPECT_EQ(Config.listing, ListingMode::Auto);
  EXPECT_EQ(Config.connections, 1);
  EXPECT_EQ(Config.reconnect, 5);
  EXPECT_EQ(Config.listingLimit, DefaultListingLimit);
  // Derived and not read: Dir, a separator and Debug, joined.
  EXPECT_STREQ(Config.tracePath, "/srv/out/TORVANE.DBG");
  EXPECT_EQ(Config.mode, DataMode::Auto);
  EXPECT_EQ(Config.tls, TlsMode::Off);
  EXPECT_STREQ(Config.tlsCaFile, "");
  EXPECT_STREQ(Config.tlsFingerprint, "");
  EXPECT_TRUE(Config.tlsVerify);
}

TEST_F(SettingsTest, ModeAndTlsWordsInAnyCaseAndTheImplicitPort) {
  // The port column is the point of the last three rows. Implicit TLS moves the port to 990 only
  // when none is given; Port=21 stays 21 although it equals the ordinary default. Comparing the
  // port with 21 would therefore not do to tell whether it was given.
  struct Case {
    std::string body;
    DataMode mode;
    TlsMode tls;
    int port;
  };
  const Case cases[] = {
      {"Mode=active\n", DataMode::Active, TlsMode::Off, 21},
      {"Mode=Passive\nTLS=EXPLICIT\n", DataMode::Passive, TlsMode::Explicit, 21},
      {"Mode=auto\nTLS=implicit\n", DataMode::Auto, TlsMode::Implicit, 990},
      // A port given wins over implicit TLS's own.
      {"TLS=implicit\nPort=2990\n", DataMode::Auto, TlsMode::Implicit, 2990},
      {"TLS=implicit\nPort=21\n", DataMode::Auto, TlsMode::Implicit, 21},
  };
  // The rows share one file name and one Config. This works because each read starts from the
  // defaults again, so nothing of the row before is left in the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(read(writeIni("Dir=/o\n" + c.body), true), "");
    EXPECT_EQ(Config.mode, c.mode);
    EXPECT_EQ(Config.tls, c.tls);
    EXPECT_EQ(Config.port, c.port);
  }
  read(writeIni("Dir=/o\nTLSCAFile=/etc/ca.pem\nTLSFingerprint=" + Pin + "\nTLSVerify=0\n"), true);
  EXPECT_STREQ(Config.tlsCaFile, "/etc/ca.pem");
  EXPECT_EQ(Config.tlsFingerprint, Pin);
  EXPECT_FALSE(Config.tlsVerify);
}

// The data mode and TLS settings given as options, and the implicit port
// that a --port given, like a Port in the file, overrides.
TEST_F(SettingsTest, ModeAndTlsOptionsWinOverTheFile) {
  // Each option here contradicts the file or adds to it, so a value taken from the wrong source
  // shows. No Port is given in either place, which leaves the port to implicit TLS.
  read(writeIni("Dir=/o\nMode=active\nTLS=explicit\nTLSVerify=0\n"), true,
       {{"mode", "PASSIVE"},
        {"tls", "implicit"},
        {"tls-ca-file", "/etc/ca.pem"},
        {"tls-fingerprint", Pin},
        {"tls-verify", "1"}});
  EXPECT_EQ(Config.mode, DataMode::Passive);
  EXPECT_EQ(Config.tls, TlsMode::Implicit);
  EXPECT_EQ(Config.port, ImplicitTlsPort);
  EXPECT_STREQ(Config.tlsCaFile, "/etc/ca.pem");
  EXPECT_EQ(Config.tlsFingerprint, Pin);
  EXPECT_TRUE(Config.tlsVerify);

  // The TLS mode and the port now come from different sources, first TLS from the file and the
  // port from an option, then the other way round. In both cases the given port wins over 990, so
  // the port can be derived only after file and options have both been read.
  read(writeIni("Dir=/o\nTLS=implicit\n"), true, {{"port", "2990"}});
  EXPECT_EQ(Config.port, 2990);
  read(writeIni("Dir=/o\nPort=2121\n"), true, {{"tls", "implicit"}, {"tls-verify", "0"}});
  EXPECT_EQ(Config.port, 2121);
  EXPECT_FALSE(Config.tlsVerify);
}

TEST_F(SettingsTest, EveryKeyIsTaken) {
  // The text shown is not compared: the file holds a password of its own, and whether a warning
  // about its permissions appears depends on the umask of whoever runs the test.
  read(writeIni("Host=ftp.example.test\nUser=walker\nPassword=secret\nDir=/srv/out\n"
                "Debug=RUN.LOG\nRetry=1\nTrace=59\nTraceLen=2\nPort=2121\nTimeout=0\nListing=mlsd\nListingLimit=7\n"),
       true);
  EXPECT_EQ(Config.listingLimit, 7);
  EXPECT_EQ(Config.listing, ListingMode::Mlsd);
  EXPECT_STREQ(Config.host, "ftp.example.test");
  EXPECT_STREQ(Config.user, "walker");
  EXPECT_STREQ(Config.password, "secret");
  EXPECT_STREQ(Config.debug, "RUN.LOG");
  EXPECT_EQ(Config.retry, 1);
  EXPECT_EQ(Config.trace, 59);
  // TraceLen=2 gives 2 * 1000 bytes.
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
  // DirSize counts the terminating NUL, so the longest Dir has DirSize - 1 = 246 characters: the
  // slash and 245 letters. With a separator and a Debug of 12 the trace path comes to 246 + 1 + 12
  // = 259 characters, and tracePath must hold all of them.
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
  // HostSize - 1 = 255 characters, the longest Host that is taken; one more is refused in the next
  // test.
  read(writeIni("Dir=/o\nHost=" + std::string(HostSize - 1, 'h') + "\n"), true);
  EXPECT_EQ(std::string(Config.host), std::string(HostSize - 1, 'h'));
}

// A value that cannot be used whole is refused, never cut or guessed: a cut
// Dir or Debug names another place, a cut Host another server.
TEST_F(SettingsTest, ValuesThatCannotBeUsedAreConfigurationErrors) {
  // The message is kept without the path of the INI file, which differs from run to run; the loop
  // looks for the path separately.
  struct Case {
    const char* name;
    std::string body;
    std::string message;  // after "Configuration error: ", before " in <ini>)"
  };
  // The length rows sit one past the limit: a slash and DirSize - 1 letters make 247 characters
  // where 246 are allowed. A long value is shown by its first 64 characters and three dots, which
  // for this Dir is the slash and 63 letters. The number rows try both ends of a range, a word,
  // trailing characters, an empty value and one too large for an integer.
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
      {"listingLimitZero", "Dir=/o\nListingLimit=0\n",
       "ListingLimit must be a number of lines, 1 or more (ListingLimit=0"},
      {"listingUnknown", "Dir=/o\nListing=nlst\n", "Listing must be auto, list or mlsd (Listing=nlst"},
      {"listingEmpty", "Dir=/o\nListing=\n", "Listing must be auto, list or mlsd (Listing="},
      {"hostWithPort", "Dir=/o\nHost=ftp.example.test:2121\n",
       "Host must not hold a port (Host=ftp.example.test:2121"},
      {"hostUrl", "Dir=/o\nHost=ftp://ftp.example.test\n",
       "Host must be a host name or address, not a URL (Host=ftp://ftp.example.test"},
      // An address in brackets with a port is a port all the same.
      {"hostBracketsWithPort", "Dir=/o\nHost=[::1]:2121\n",
       "Host must not hold a port (Host=[::1]:2121"},
      {"hostBracketsUnclosed", "Dir=/o\nHost=[::1\n", "Host must be a host name or address (Host=[::1"},
      {"hostBracketsEmpty", "Dir=/o\nHost=[]\n", "Host must be a host name or address (Host=[]"},
      // Host is also the report's file name: never a place on disk.
      {"hostEmpty", "Dir=/o\nHost=\n", "Host must name the server (Host="},
      {"hostRoot", "Dir=/o\nHost=/\n", "Host must be a host name or address, not a path (Host=/"},
      {"hostDot", "Dir=/o\nHost=.\n", "Host must be a host name or address, not a path (Host=."},
      {"hostParent", "Dir=/o\nHost=..\n", "Host must be a host name or address, not a path (Host=.."},
      {"hostUpAndOver", "Dir=/o\nHost=../x\n", "Host must be a host name or address, not a path (Host=../x"},
      {"hostBackslash", "Dir=/o\nHost=a\\b\n", "Host must be a host name or address, not a path (Host=a\\b"},
      // Whole numbers in range only: "three" read as 0 would retry for ever.
      {"retryWord", "Dir=/o\nRetry=three\n", "Retry must be a number, 0 or more (Retry=three"},
      {"retryTrailing", "Dir=/o\nRetry=3x\n", "Retry must be a number, 0 or more (Retry=3x"},
      {"retryNegative", "Dir=/o\nRetry=-1\n", "Retry must be a number, 0 or more (Retry=-1"},
      {"retryEmpty", "Dir=/o\nRetry=\n", "Retry must be a number, 0 or more (Retry="},
      {"traceWord", "Dir=/o\nTrace=all\n", "Trace must be a number from 0 to 63 (Trace=all"},
      {"traceTooHigh", "Dir=/o\nTrace=64\n", "Trace must be a number from 0 to 63 (Trace=64"},
      {"traceNegative", "Dir=/o\nTrace=-1\n", "Trace must be a number from 0 to 63 (Trace=-1"},
      {"traceLenUnit", "Dir=/o\nTraceLen=80k\n",
       "TraceLen must be a number of thousands of bytes, 0 or more (TraceLen=80k"},
      {"traceLenHuge", "Dir=/o\nTraceLen=99999999999\n",
       "TraceLen must be a number of thousands of bytes, 0 or more (TraceLen=99999999999"},
      // Name is a file name in RIVAZ, as Host is when it names the report.
      {"nameEmpty", "Dir=/o\nName=\n", "Name must not be empty (Name="},
      {"nameUp", "Dir=/o\nName=../elsewhere\n", "Name must be a file name, not a path (Name=../elsewhere"},
      {"nameFolder", "Dir=/o\nName=a/b\n", "Name must be a file name, not a path (Name=a/b"},
      {"nameTooLong", "Dir=/o\nName=" + std::string(HostSize, 'n') + "\n",
       "Name is longer than 255 characters (Name=" + std::string(64, 'n') + "..."},
      // An empty PasswordFile would quietly fall back to another password.
      {"passwordFileEmpty", "Dir=/o\nPasswordFile=\n", "PasswordFile is empty (PasswordFile="},
      // The first problem in the order of the keys is the one told.
      {"firstOfTwo", "Dir=/o\nTimeout=-1\nPort=0\n", "Port must be a number from 1 to 65535 (Port=0"},
  };
  for (const Case& c : cases) {
    const std::string ini = writeIni(c.body);
    const std::string shown = read(ini, false);
    // rfind with position 0 matches only at the very start, so this is a test for a prefix. The
    // rest is left open because some messages go on with advice after the closing bracket.
    EXPECT_EQ(shown.rfind("Configuration error: " + c.message, 0), 0u) << c.name << ": " << shown;
    EXPECT_NE(shown.find(" in " + ini + ")"), std::string::npos) << c.name << ": " << shown;
    // A run of p's occurs only in the row with the overlong password, and there it must not reach
    // the screen, not even cut short.
    EXPECT_EQ(shown.find("ppp"), std::string::npos) << c.name << ": " << shown;
  }
  // The port's message says what to write instead.
  EXPECT_NE(read(writeIni("Dir=/o\nHost=h:2121\n"), false).find("give the port as Port=2121"),
            std::string::npos);
}

TEST_F(SettingsTest, NumbersWithinTheirRangesAndIpv6HostsAreTaken) {
  // The highest port, a zero with a plus sign, and an IPv6 address. The colons of the address must
  // not be taken for the start of a port, as the one in ftp.example.test:2121 is.
  read(writeIni("Dir=/o\nPort=65535\nTimeout=+0\nHost=::1\n"), true);
  EXPECT_EQ(Config.port, 65535);
  EXPECT_EQ(Config.timeout, 0);
  EXPECT_STREQ(Config.host, "::1");
  // The same address in brackets names the same server and the same report.
  EXPECT_EQ(read(writeIni("Dir=/o\nHost=[::1]\n"), true), "");
  EXPECT_STREQ(Config.host, "::1");
  // Without a Name the report is called after the host, and the brackets are gone by then.
  // Otherwise the two spellings of one address would lead to two reports.
  EXPECT_STREQ(Config.name, "::1");
  // Name names the report; the host stays the server.
  read(writeIni("Dir=/o\nHost=ftp.example.test\nName=ftp.example.test-2121\n"), true);
  EXPECT_STREQ(Config.host, "ftp.example.test");
  EXPECT_STREQ(Config.name, "ftp.example.test-2121");
  read(writeIni("Dir=/o\nHost=ftp.example.test\n"), true);
  // Name has fallen back to the host: the one given in the read before does not linger.
  EXPECT_STREQ(Config.name, "ftp.example.test");
  read(writeIni("Dir=/o\nHost=[fe80::1%lo]\n"), true);
  // The zone after the percent sign is part of the address and survives when the brackets are
  // taken off.
  EXPECT_STREQ(Config.host, "fe80::1%lo");
  // Zero is allowed for Retry and TraceLen, and 63 is the last value Trace takes; the refusals in
  // the test above start at 64.
  read(writeIni("Dir=/o\nRetry=0\nTrace=63\nTraceLen=+0\n"), true);
  EXPECT_EQ(Config.retry, 0);
  EXPECT_EQ(Config.trace, 63);
  EXPECT_EQ(Config.traceLen, 0);
  // Output's words in any letter case, as the other words.
  read(writeIni("Dir=/o\nOutput=JSONL, Csv\n"), true);
  // The report is in the set although Output did not name it. Output adds formats to the report
  // and does not replace it, and a blank after the comma does no harm.
  EXPECT_EQ(Config.outputs, unsigned{OutputReport | OutputJsonl | OutputCsv});
  read(writeIni("Dir=/o\nPort= 1 \n"), true);
  // Blanks around a number are dropped, while characters such as the x in 21x are refused.
  EXPECT_EQ(Config.port, 1);
  read(writeIni("Dir=/o\nConnections=16\n"), true);
  // The upper end of 1 to 16; 17 is among the refused values.
  EXPECT_EQ(Config.connections, 16);
  // The three listing modes, in any letter case.
  read(writeIni("Dir=/o\nListing=LIST\n"), true);
  EXPECT_EQ(Config.listing, ListingMode::List);
  read(writeIni("Dir=/o\nListing=Auto\n"), true);
  EXPECT_EQ(Config.listing, ListingMode::Auto);
}

TEST_F(SettingsTest, AByteOrderMarkAtTheTopIsSkipped) {
  // Written by hand because writeIni puts the section header first, and here the mark has to come
  // before it.
  const fs::path path = dir_ / "bom.ini";
  // The last hex escape ends at the bracket, which is no hex digit. A letter from A to F in that
  // place would be read as part of the escape.
  std::ofstream(path) << "\xEF\xBB\xBF[General]\nDir=/o\nHost=bom.example.test\n";
  // If the mark stayed in front of the header, the section would not be recognised and Dir would
  // count as missing. The empty text also rules out a warning about keys before any section.
  EXPECT_EQ(read(path.string(), true), "");
  EXPECT_STREQ(Config.host, "bom.example.test");
  EXPECT_STREQ(Config.dir, "/o");
}

TEST_F(SettingsTest, ZeroTraceLenGivesAZeroLimit) {
  read(writeIni("Dir=/o\nTraceLen=0\n"), true);
  EXPECT_EQ(Config.traceLimit, 0);
  // Widened before the product, so a large value does not wrap.
  read(writeIni("Dir=/o\nTraceLen=3000000\n"), true);
  // 3000000 * 1000 = 3000000000 is more than a 32-bit int can hold (2147483647), so a product made
  // in int would overflow before it was stored.
  EXPECT_EQ(Config.traceLimit, 3000000000L);
}

TEST_F(SettingsTest, MissingOrEmptyDirIsAConfigurationError) {
  // Never created. Under IniNaming::Default a missing file is no error in itself, so the read goes
  // on and fails only for want of a Dir.
  const std::string missingFile = (dir_ / "absent.ini").string();
  EXPECT_EQ(read(missingFile, false, {}, IniNaming::Default),
            "Configuration error: Can't find Dir parameter in " + missingFile + "\n");
  // The defaults are in place before the Dir is looked for, so Config holds them even after a read
  // that failed.
  EXPECT_STREQ(Config.user, "anonymous") << "a missing file still gives the defaults";

  // An empty Dir counts as none at all and gets the same message as a key left out.
  const std::string emptyDir = writeIni("Host=h\nDir=\n");
  EXPECT_EQ(read(emptyDir, false),
            "Configuration error: Can't find Dir parameter in " + emptyDir + "\n");
}

// Only the default file may be missing: a named one that is not there (a
// typo) or cannot be read would run on defaults against another server.
TEST_F(SettingsTest, ANamedIniFileThatCannotBeReadIsAConfigurationError) {
  const std::string missing = (dir_ / "typo.ini").string();
  struct Case {
    std::string path;
    IniNaming naming;
    std::string shown;
  };
  // Dir is given as an option in each read below, so a missing Dir cannot be the cause of a
  // failure. A missing file is excused by its naming, a folder by neither.
  const Case cases[] = {
      {missing, IniNaming::Named, "cannot read the INI file " + missing + ": No such file or directory"},
      {dir_.string(), IniNaming::Named, "cannot read the INI file " + dir_.string() + ": Is a directory"},
      // Not even the default may be a folder.
      {dir_.string(), IniNaming::Default, "cannot read the INI file " + dir_.string() + ": Is a directory"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read(c.path, false, {{"dir", "/o"}}, c.naming), "Configuration error: " + c.shown + "\n") << c.path;
  }
  // The same missing path as in the first row, now as the default file: accepted, and without a
  // word.
  EXPECT_EQ(read(missing, true, {{"dir", "/o"}}, IniNaming::Default), "");
}

// A key that is not read would change nothing while its writer thinks it
// did: each gets one warning with its line, and the run goes on.
TEST_F(SettingsTest, KeysThatAreNotReadAreWarnedWithTheirLine) {
  // The warnings are matched whole and in order, so a row with an empty text also proves that
  // nothing is said.
  struct Case {
    const char* name;
    std::string text;     // the whole file
    std::string warnings;  // each line after "Warning: ", <ini> for the path
  };
  const Case cases[] = {
      {"typo", "[General]\nDir=/o\nOutptu=jsonl\n", "unknown key Outptu in line 3 of <ini>: not read\n"},
      {"anotherProgramsWord", "[General]\nDir=/o\nPassive=yes\n", "unknown key Passive in line 3 of <ini>: not read\n"},
      {"beforeAnySection", "Host=early.example.test\n[General]\nDir=/o\n",
       "Host in line 1 of <ini> stands before any section: not read (keys go under [General])\n"},
      {"onlyInAnotherSection", "[General]\nDir=/o\n\n[Server]\nPort=2121\nColour=blue\n",
       "Port in line 5 of <ini> is in section [Server]: not read (keys go under [General])\n"},
      // The same key in [General] too: the other section may be another program's.
      {"alsoInGeneral", "[General]\nDir=/o\nPort=21\n[Other]\nport=2121\n", ""},
      {"givenTwice", "[General]\nDir=/o\nPort=2121\n; a comment\nport = 21\n",
       "port in line 5 of <ini> is given again: not read (line 3 is)\n"},
      {"secondGeneral", "[General]\nDir=/o\n[Other]\n[general]\nUser=later\n",
       "User in line 5 of <ini> is in a second [General] section: not read (only the first is)\n"},
      {"everyKeyKnown", "[general]\nDIR=/o\nhost=h\n", ""},
  };
  for (const Case& c : cases) {
    const fs::path path = dir_ / "keys.ini";
    // The whole text comes from the row, since a header added by writeIni would shift the line
    // numbers and leave no room for a key before any section.
    std::ofstream(path) << c.text;
    std::string expected;
    // Takes the expected text apart at its newlines. Each piece keeps its newline, hence the + 1
    // in the length, and gets the prefix and the real path. Every line in the table must hold
    // <ini>, as replace throws when find returns npos; an empty text skips the loop.
    for (std::size_t start = 0, end; (end = c.warnings.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string line = c.warnings.substr(start, end - start + 1);
      line.replace(line.find("<ini>"), 5, path.string());
      expected += "Warning: " + line;
    }
    // Success is expected in every row: an unread key is worth a warning but does not stop the
    // run.
    EXPECT_EQ(read(path.string(), true), expected) << c.name;
    EXPECT_STREQ(Config.dir, "/o") << c.name;
  }
}

// What the tools print is taken as it stands: openssl's whole line, the
// SHA256: forms, hex in any case, with or without colons.
TEST_F(SettingsTest, AFingerprintIsTakenInTheFormsToolsPrintIt) {
  // The same digest as 64 lower-case hex digits, without the 31 colons.
  std::string bare;
  for (char c : Pin) {
    // The cast to unsigned char comes first because tolower is undefined for a negative char.
    if (c != ':') bare += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  // The same 32 bytes in base64, as some tools print a SHA256: digest.
  const std::string base64 = "PxoA/xAgMEBQYHCAkKCwwNDg8AECAwQFBgcICQoLDJw";
  // Hex is taken with or without a prefix, base64 only after SHA256:. 32 bytes are 256 bits and
  // need 43 base64 characters of 6 bits each; the padding sign that makes it 44 may be left out.
  const std::string taken[] = {
      Pin,
      "sha256 Fingerprint=" + Pin,  // openssl 3
      "SHA256 Fingerprint=" + Pin,  // older openssl
      "SHA256:" + Pin,
      "sha256:" + bare,
      bare,
      "SHA256:" + base64,
      "SHA256:" + base64 + "=",
  };
  for (const std::string& text : taken) {
    EXPECT_EQ(read(writeIni("Dir=/o\nTLSFingerprint=" + text + "\n"), true), "") << text;
    // Whatever form was given, Config holds a single one: upper-case pairs with colons. Code that
    // compares fingerprints can rely on that.
    EXPECT_EQ(Config.tlsFingerprint, Pin) << text;
  }
  // Each of these is close to a form that is taken and fails for one reason. The last has the
  // right length and all its colons but ends in G, which is no hex digit.
  const std::string refused[] = {
      "AB:CD",                      // too short
      Pin + ":00",                  // too long
      "SHA1 Fingerprint=" + Pin,    // another digest's name
      base64,                       // base64 without its prefix
      "SHA256:" + base64.substr(1), // one character short
      Pin.substr(0, Pin.size() - 1) + "G",
  };
  for (const std::string& text : refused) {
    const std::string ini = writeIni("Dir=/o\nTLSFingerprint=" + text + "\n");
    const std::string shown = read(ini, false);
    EXPECT_EQ(shown.rfind("Configuration error: TLSFingerprint must be a SHA-256 fingerprint", 0), 0u) << shown;
    // Only the first 64 characters of the value are looked for, as a longer one is cut in the
    // message. substr returns a shorter text such as AB:CD whole.
    EXPECT_NE(shown.find("(TLSFingerprint=" + text.substr(0, 64)), std::string::npos) << shown;
  }
}

TEST_F(SettingsTest, AnOverlongIniPathKeepsItsEndInTheMessage) {
  // 227 characters fit the message whole; one more and its start gives way.
  const std::string fits = "/" + std::string(226, 'f');
  // The words before the path take 28 characters, and 28 + 227 = 255 is the most the message
  // holds.
  EXPECT_EQ(read(fits, false, {}, IniNaming::Default), "Configuration error: Can't find Dir parameter in " + fits + "\n");

  // 1 + 250 + 9 = 260 characters, too many to fit. The end is what gets kept, because the file
  // name stands there.
  const std::string tooLong = "/" + std::string(250, 'g') + "/TAIL.INI";
  const std::string shown = read(tooLong, false, {}, IniNaming::Default);
  // The three dots use up room as well: 28 + 3 + 224 = 255, so 224 characters of the path are
  // left.
  const std::string expected = "Configuration error: Can't find Dir parameter in ..." +
                               tooLong.substr(tooLong.size() - 224) + "\n";
  EXPECT_EQ(shown, expected);
  // Takes off the prefix and the final newline and checks that the cut message fills its 255
  // characters exactly, with none wasted.
  EXPECT_EQ(shown.size() - std::string("Configuration error: ").size() - 1, 255u);
}

}  // namespace

namespace {

// Sets or clears an environment variable for one test.
class ScopedVariable {
 public:
  // A null value clears the variable, while an empty string sets it to empty; the two are
  // different states of the environment.
  ScopedVariable(const char* name, const char* value) : name_(name) {
    // The old value is copied into a string, since the pointer from getenv may no longer be good
    // after setenv. The comma keeps both assignments under the one if.
    if (const char* old = std::getenv(name)) saved_ = old, had_ = true;
    if (value != nullptr) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  // Puts back what the constructor found, and clears the variable again if there was none. Two
  // objects for the same name in one scope are undone in reverse order, so the outer one's value
  // is the last to be restored.
  ~ScopedVariable() {
    if (had_) ::setenv(name_, saved_.c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object.
  const char* name_;
  std::string saved_;
  // Tells a variable that was unset from one that was set to an empty string.
  bool had_ = false;
};

}  // namespace

TEST_F(SettingsTest, OptionsWinOverTheFileAndNeedNoFile) {
  // Keeps a password variable in the tester's own environment out of the reads below.
  const ScopedVariable noPassword(PasswordVariable, nullptr);
  // The file sets each of these keys except Trace to something else, so a file value that won
  // would show. Dir is left to the file on purpose, to see that the two sources are merged key by
  // key.
  read(writeIni("Dir=/from/file\nHost=file.example.test\nPort=21\nOutput=csv\nListing=list\nListOptions=-la\n"), true,
       {{"host", "option.example.test"},
        {"port", "2121"},
        {"output", "jsonl, csv,ncdu"},
        {"trace", "3"},
        {"listing", "MLSD"},
        {"list-options", ""}});
  EXPECT_STREQ(Config.host, "option.example.test");
  EXPECT_EQ(Config.listing, ListingMode::Mlsd);
  // An empty option is a value given: LIST gets no options at all.
  EXPECT_STREQ(Config.listOptions, "");
  // The text alone cannot tell an empty option from none, so this flag carries the difference. The
  // next read checks the other side of it.
  EXPECT_TRUE(Config.listOptionsSet);
  EXPECT_EQ(Config.port, 2121);
  EXPECT_EQ(Config.trace, 3);
  EXPECT_EQ(Config.outputs, unsigned{OutputReport | OutputJsonl | OutputCsv | OutputNcdu});
  EXPECT_STREQ(Config.dir, "/from/file") << "what no option gives comes from the file";

  // No default file at all: the options are the settings.
  EXPECT_EQ(read((dir_ / "absent.ini").string(), true, {{"dir", "/o"}, {"user", "walker"}}, IniNaming::Default),
            "");
  EXPECT_STREQ(Config.dir, "/o");
  EXPECT_STREQ(Config.user, "walker");
  EXPECT_STREQ(Config.host, DefaultHost);
  // Nothing is left of the formats chosen in the read before; without an Output there is the
  // report alone.
  EXPECT_EQ(Config.outputs, unsigned{OutputReport});
  EXPECT_FALSE(Config.listOptionsSet) << "no ListOptions anywhere: the server kind's default";

  // The last of two wins.
  read(writeIni("Dir=/o\n"), true, {{"port", "1"}, {"port", "2"}});
  // Options follow the opposite rule to keys in the file: there the first of two is read, here the
  // last.
  EXPECT_EQ(Config.port, 2);
}

TEST_F(SettingsTest, RefusedOptionsAreNamedAsOptions) {
  const ScopedVariable noPassword(PasswordVariable, nullptr);
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> options;
    std::string message;
  };
  // These are compared whole, down to the newline, and advice that follows names the option and
  // not the key. ListOptionsSize is 64 with the NUL, so 64 letters are one too many; the message
  // still shows all of them without dots, because a shown value is cut only beyond 64.
  const Case cases[] = {
      {"port", {{"port", "0"}}, "Configuration error: Port must be a number from 1 to 65535 (--port=0 on the command line)\n"},
      {"output", {{"output", "report,xml"}},
       "Configuration error: Output must be a comma-separated list of report, jsonl, csv and ncdu "
       "(--output=report,xml on the command line)\n"},
      {"debug", {{"debug", "ABCDEFGHIJKLM"}},
       "Configuration error: Debug is longer than 12 characters (--debug=ABCDEFGHIJKLM on the command line)\n"},
      {"listing", {{"listing", "nlst"}},
       "Configuration error: Listing must be auto, list or mlsd (--listing=nlst on the command line)\n"},
      {"listOptions", {{"list-options", std::string(ListOptionsSize, 'a')}},
       "Configuration error: ListOptions is longer than 63 characters (--list-options=" + std::string(64, 'a') +
           " on the command line)\n"},
      {"mode", {{"mode", "sideways"}},
       "Configuration error: Mode must be active, passive or auto (--mode=sideways on the command line)\n"},
      {"tls", {{"tls", "sometimes"}},
       "Configuration error: TLS must be off, explicit or implicit (--tls=sometimes on the command line)\n"},
      {"tlsVerify", {{"tls-verify", "no"}},
       "Configuration error: TLSVerify must be 0 or 1 (--tls-verify=no on the command line)\n"},
      // The port is named the way the host was given.
      {"hostWithPort", {{"host", "h:2121"}},
       "Configuration error: Host must not hold a port (--host=h:2121 on the command line): give the port as "
       "--port=2121\n"},
      {"hostBracketsWithPort", {{"host", "[::1]:2121"}},
       "Configuration error: Host must not hold a port (--host=[::1]:2121 on the command line): give the host as "
       "::1 and the port as --port=2121\n"},
      {"passwordFileEmpty", {{"password-file", ""}},
       "Configuration error: PasswordFile is empty (--password-file= on the command line): name the file whose "
       "first line is the password, or leave PasswordFile out\n"},
      {"retry", {{"retry", "three"}},
       "Configuration error: Retry must be a number, 0 or more (--retry=three on the command line)\n"},
  };
  // The file is valid and holds only Dir, so the option alone can cause the refusal.
  for (const Case& c : cases) EXPECT_EQ(read(writeIni("Dir=/o\n"), false, c.options), c.message) << c.name;
  // The same refusal from a file names key and path. The value appears in full, so the semicolon
  // inside it did not start a comment.
  EXPECT_NE(read(writeIni("Dir=/o\nOutput=jsonl;csv\n"), false).find("(Output=jsonl;csv in "), std::string::npos);
}

TEST_F(SettingsTest, ThePasswordComesFromPasswordFileThenTheEnvironmentThenTheFile) {
  // The mode set next, 0600, keeps the warning about readable passwords away, so the reads below
  // can expect an empty text.
  const std::string ini = writeIni("Dir=/o\nPassword=in-ini\n");
  ::chmod(ini.c_str(), 0600);
  const fs::path secret = dir_ / "secret";
  // Only the first line is the password, and the CR before its LF goes too; otherwise a file saved
  // with Windows line ends would give a wrong password.
  std::ofstream(secret) << "from-file\r\nsecond line\n";
  ::chmod(secret.c_str(), 0600);
  {
    const ScopedVariable none(PasswordVariable, nullptr);
    EXPECT_EQ(read(ini, true), "");
    EXPECT_STREQ(Config.password, "in-ini");
  }
  {
    const ScopedVariable env(PasswordVariable, "from-env");
    EXPECT_EQ(read(ini, true), "");
    EXPECT_STREQ(Config.password, "from-env");
    // The variable is still set and the INI file has a Password too, so all three sources compete
    // and the password file wins.
    EXPECT_EQ(read(ini, true, {{"password-file", secret.string()}}), "");
    EXPECT_STREQ(Config.password, "from-file");
  }
  {
    const ScopedVariable none(PasswordVariable, nullptr);
    const std::string missing = (dir_ / "nothing").string();
    // A password file that cannot be read ends the run. Falling back to the INI's Password would
    // log in with something other than what was asked for.
    EXPECT_EQ(read(ini, false, {{"password-file", missing}}),
              "Configuration error: cannot read PasswordFile " + missing + ": No such file or directory\n");
    // One character over the limit of 255. The temporary string lives until the end of the
    // declaration, and setenv has made its own copy by then. The INI still holds a usable
    // password, which must not be used in its place.
    const ScopedVariable tooLong(PasswordVariable, std::string(PasswordSize, 'p').c_str());
    const std::string shown = read(ini, false);
    EXPECT_EQ(shown, "Configuration error: Password from TORVANE_PASSWORD is longer than 255 characters\n");
  }
}

// A CR, LF or NUL in a text that goes into a command would send what
// follows as a command of its own: each source of each such text is refused,
// named, and the password never shown.
TEST_F(SettingsTest, ALineBreakInATextSentAsACommandIsRefused) {
  using namespace std::string_literals;
  // Text that would be a complete command if the line break before it were sent. The checks below
  // look for its first word in the messages.
  const std::string injected = "DELE /victim.txt";
  struct Case {
    const char* name;
    std::string iniBody;  // after Dir=/o
    std::vector<std::pair<std::string, std::string>> options;
    const char* environment;       // TORVANE_PASSWORD, or null
    std::string passwordFileText;  // written and named by --password-file when not empty
    const char* setting;
    std::string where;  // the message's end; "<ini>" stands for the INI's path
  };
  // The s suffix matters in the rows with a NUL: it makes a string of the literal's full length,
  // where a plain literal would end at the NUL and leave nothing to refuse. In the INI rows the
  // break is a bare CR, as an LF would simply end the line of the file.
  const Case cases[] = {
      {"user in the INI, a bare CR", "User=walker\r" + injected + "\n", {}, nullptr, "", "User", "User in <ini>"},
      {"user in the INI, a NUL", "User=walker\0"s + injected + "\n", {}, nullptr, "", "User", "User in <ini>"},
      {"user on the command line", "", {{"user", "walker\r\n" + injected}}, nullptr, "", "User",
       "--user on the command line"},
      {"user on the command line, a lone LF", "", {{"user", "walker\n" + injected}}, nullptr, "", "User",
       "--user on the command line"},
      {"list options in the INI", "ListOptions=-a\r" + injected + "\n", {}, nullptr, "", "ListOptions",
       "ListOptions in <ini>"},
      {"list options on the command line", "", {{"list-options", "-a\r\n" + injected}}, nullptr, "",
       "ListOptions", "--list-options on the command line"},
      {"password in the INI", "Password=pw\r" + injected + "\n", {}, nullptr, "", "Password", "in <ini>"},
      {"password in the environment", "", {}, "pw\r\nDELE /victim.txt", "", "Password", "from TORVANE_PASSWORD"},
      {"password file: a bare CR in its first line", "", {}, nullptr, "pw\r" + injected + "\nsecond\n",
       "Password", "from PasswordFile"},
      {"password file: a NUL in its first line", "", {}, nullptr, "pw\0"s + injected + "\n", "Password",
       "from PasswordFile"},
  };
  for (const Case& c : cases) {
    const std::string ini = writeIni("Dir=/o\n" + c.iniBody);
    ::chmod(ini.c_str(), 0600);
    // Rows without an environment password pass null here, which clears the variable for that row,
    // so a tester's own cannot take part.
    const ScopedVariable environment(PasswordVariable, c.environment);
    std::vector<std::pair<std::string, std::string>> options = c.options;
    if (!c.passwordFileText.empty()) {
      const fs::path secret = dir_ / "secret";
      // Binary mode, so the CR and NUL bytes reach the disk as they stand.
      std::ofstream(secret, std::ios::binary) << c.passwordFileText;
      ::chmod(secret.c_str(), 0600);
      options.push_back({"password-file", secret.string()});
    }
    std::string where = c.where;
    // Only a marker at the end is replaced, five characters long. A plain find would not do here,
    // since many rows have no marker.
    if (where.ends_with("<ini>")) where.replace(where.size() - 5, 5, ini);
    const std::string shown = read(ini, false, options);
    EXPECT_EQ(shown, "Configuration error: "s + c.setting + " holds a CR, LF or NUL, which would end its command early (" +
                         where + ")\n")
        << c.name;
    // Each password in the table starts with pw, so even a message cut at the break would give it
    // away here.
    EXPECT_EQ(shown.find("pw"), std::string::npos) << c.name << ": the password is never shown";
    EXPECT_EQ(shown.find("DELE"), std::string::npos) << c.name;
  }
  // Blanks and tabs are no line breaks: a password may hold them.
  const ScopedVariable blanks(PasswordVariable, "pass word\t!");
  // The INI file holds no password, so whatever its permissions are there is nothing to warn
  // about.
  EXPECT_EQ(read(writeIni("Dir=/o\n"), true), "");
  EXPECT_STREQ(Config.password, "pass word\t!");
}

TEST_F(SettingsTest, AFileWithAPasswordThatOthersCanReadGetsAWarning) {
  const ScopedVariable none(PasswordVariable, nullptr);
  const std::string secretIni = writeIni("Dir=/o\nPassword=s3cret\n");
  // Needs a file name of its own, or it would overwrite the first file, which the table still
  // uses. The default password is no secret, and so this file may stay readable.
  const std::string defaultIni = writeIni("Dir=/o\nPassword=" + std::string(DefaultPassword) + "\n", "anon.ini");
  struct Case {
    // A reference to one of the two strings above, which outlive the table.
    const std::string& ini;
    mode_t mode;
    bool warned;
  };
  // One read bit is enough for the warning, be it the group's (0640) or that of the others (0604).
  const Case cases[] = {
      {secretIni, 0644, true}, {secretIni, 0640, true}, {secretIni, 0604, true},
      {secretIni, 0600, false}, {defaultIni, 0644, false},
  };
  for (const Case& c : cases) {
    ::chmod(c.ini.c_str(), c.mode);
    // The read succeeds in each row: loose permissions are told but do not stop the run.
    const std::string shown = read(c.ini, true);
    EXPECT_EQ(!shown.empty(), c.warned) << c.ini << " " << std::oct << c.mode;
    if (c.warned) {
      EXPECT_EQ(shown, "Warning: the INI file " + c.ini + " holds a password and others can read it (chmod go-r " +
                           c.ini + ")\n");
    }
    EXPECT_EQ(shown.find("s3cret"), std::string::npos);
  }
  // So is a password file.
  const fs::path secret = dir_ / "secret";
  std::ofstream(secret) << "pw\n";
  ::chmod(secret.c_str(), 0644);
  ::chmod(secretIni.c_str(), 0600);
  // The INI file is closed to others again before this read, which leaves the password file as the
  // only one to warn about.
  EXPECT_NE(read(secretIni, true, {{"password-file", secret.string()}}).find("Warning: PasswordFile "),
            std::string::npos);
}
