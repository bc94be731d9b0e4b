// INI reading with the profile functions' results: one file exercising
// every rule, read through a table of queries.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/ini.h"

namespace plat {
namespace {

// CRLF and LF lines mixed, as files edited on either system are.
constexpr char Settings[] =
    "; settings for the test\r\n"
    "[general]\r\n"
    "  Host = ftp.example.org  \r\n"
    "User=\"anonymous\"\n"
    "Password = \"  spaced  \"\n"
    "OneQuote = \"abc\n"
    "Dir=\n"
    "Retry = -12abc\n"
    "Trace=+7\n"
    "TraceLen=x12\n"
    "Huge=99999999999\n"
    "Quoted=\"42\"\n"
    "Host=second.example.org\n"
    ";Debug=trace.log\n"
    "  ; Indented=comment\n"
    "no equals sign here\n"
    "[ Other ]\n"
    "Key=other value\n"
    "[GENERAL]\n"
    "Later=in a second section of the same name\n";

// Each test gets a directory of its own with a fresh copy of Settings, so the tests share no file
// and can run in parallel or in any order.
class Profile : public ::testing::Test {
 protected:
  std::filesystem::path dir;
  std::string path;
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X's, so this has to be a writable array and not
    // a pointer to a literal.
    char tmpl[] = "/tmp/torvane-ini-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    path = (dir / "TORVANE.INI").string();
    // Binary mode keeps the mix of CRLF and LF as written. The stream is a temporary, so the file
    // is flushed and closed before the test body reads it.
    std::ofstream(path, std::ios::binary) << Settings;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
};

// One query and its answer. The length of the expected text is also the expected return value, and
// defaultValue may be null.
struct StringCase {
  const char* why;
  const char* section;
  const char* key;
  const char* defaultValue;
  const char* expected;
};

TEST_F(Profile, StringsFollowTheProfileRules) {
  const StringCase cases[] = {
      {"blanks around '=' and the value go; the first occurrence wins", "General", "Host", "d",
       "ftp.example.org"},
      {"section and key in any letter case", "GENERAL", "hOsT", "d", "ftp.example.org"},
      {"one pair of quotes removed", "General", "User", "d", "anonymous"},
      {"blanks inside the quotes stay", "General", "Password", "d", "  spaced  "},
      {"a lone quote stays", "General", "OneQuote", "d", "\"abc"},
      {"an empty value is a value", "General", "Dir", "d", ""},
      {"a commented key is missing", "General", "Debug", "trace.txt", "trace.txt"},
      {"an indented comment too", "General", "Indented", "d", "d"},
      {"a missing key gives the default", "General", "Nothing", "fallback", "fallback"},
      {"the default loses trailing blanks", "General", "Nothing", "fallback  ", "fallback"},
      {"no default is empty", "General", "Nothing", nullptr, ""},
      {"a missing section gives the default", "Missing", "Host", "d", "d"},
      {"blanks inside the brackets", "other", "key", "d", "other value"},
      {"only the first section of a name counts", "General", "Later", "d", "d"},
  };
  for (const StringCase& c : cases) {
    // Longer than every expected text in the table, so no row is cut here; cutting has its own
    // test below.
    char out[64];
    std::size_t n = getProfileString(c.section, c.key, c.defaultValue, out, sizeof out, path.c_str());
    EXPECT_STREQ(out, c.expected) << c.why;
    EXPECT_EQ(n, std::strlen(c.expected)) << c.why;
  }
}

TEST_F(Profile, TextIsCutToTheBufferLessOneAndNothingIsWrittenBeyond) {
  struct Cut {
    std::size_t size;
    const char* expected;
  };
  // The value has 15 characters: 16 bytes hold it whole with its NUL, 4 bytes leave room for
  // "ftp", and 1 byte holds the NUL alone.
  for (Cut c : {Cut{4, "ftp"}, Cut{1, ""}, Cut{16, "ftp.example.org"}}) {
    char buffer[32];
    // The fill makes a stray write visible: every byte from c.size to the end must still be '#'
    // after the call.
    std::memset(buffer, '#', sizeof buffer);
    std::size_t n = getProfileString("General", "Host", "d", buffer, c.size, path.c_str());
    EXPECT_STREQ(buffer, c.expected) << c.size;
    EXPECT_EQ(n, std::strlen(c.expected));
    for (std::size_t i = c.size; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], '#') << c.size;
  }
  // With a size of 0 there is no room even for the NUL, so the one byte must stay as it was.
  char untouched = '#';
  EXPECT_EQ(getProfileString("General", "Host", "d", &untouched, 0, path.c_str()), 0u);
  EXPECT_EQ(untouched, '#');
  char small[3];
  EXPECT_EQ(getProfileString("General", "Nothing", "default", small, sizeof small, path.c_str()), 2u);
  EXPECT_STREQ(small, "de") << "the default is cut as well";
}

TEST_F(Profile, IntegersAreDecimalWithAnOptionalSign) {
  struct IntCase {
    const char* key;
    int defaultValue;
    int expected;
  };
  // All rows read the General section. Huge holds 99999999999, which is above INT_MAX, and Retry
  // holds "-12abc", of which -12 counts.
  const IntCase cases[] = {
      {"Retry", 5, -12},       // digits up to the first non-digit
      {"Trace", 5, 7},         // '+' sign
      {"TraceLen", 5, 0},      // no digits gives 0, not the default
      {"Dir", 5, 0},           // empty value
      {"Quoted", 5, 42},       // quotes removed first
      {"Huge", 5, INT_MAX},    // saturates instead of overflowing
      {"Missing", 5, 5},
      {"Missing", -3, -3},
  };
  for (const IntCase& c : cases)
    EXPECT_EQ(getProfileInt("General", c.key, c.defaultValue, path.c_str()), c.expected) << c.key;
}

TEST_F(Profile, MissingFileGivesTheDefaults) {
  // The directory exists but nothing of this name was ever created in it.
  std::string missing = (dir / "absent.ini").string();
  char out[16];
  EXPECT_EQ(getProfileString("General", "Host", "none", out, sizeof out, missing.c_str()), 4u);
  EXPECT_STREQ(out, "none");
  EXPECT_EQ(getProfileInt("General", "Retry", 3, missing.c_str()), 3);
  // Linux lets a directory be opened for reading and fails only at the read, so this takes another
  // path than the absent file.
  EXPECT_EQ(getProfileInt("General", "Retry", 3, dir.c_str()), 3) << "a directory is no file";
}

TEST_F(Profile, BareFileNameIsLookedForInTheCurrentDirectory) {
  // The current directory belongs to the whole process. It is put back before TearDown removes
  // dir, as later tests would otherwise run in a deleted directory.
  std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  char out[32];
  getProfileString("General", "Host", "none", out, sizeof out, "TORVANE.INI");
  // The default is 3, so getting -12 shows that the file was really found.
  int retry = getProfileInt("General", "Retry", 3, "TORVANE.INI");
  std::filesystem::current_path(before);
  EXPECT_STREQ(out, "ftp.example.org");
  EXPECT_EQ(retry, -12);
}

}  // namespace
}  // namespace plat
