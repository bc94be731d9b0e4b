// The .netrc entry a host gets, from files written as users write them.
#include "app/netrc.h"

#include <gtest/gtest.h>

namespace {

constexpr std::string_view File =
    "# accounts\n"
    "machine ftp.example.test login mirror password m1rror\n"
    "machine FTP.other.test\n"
    "  login ops\n"
    "  password \"with blank \\\" quote\"\n"
    "machine ftp.example.test login backup password b4ckup\n"
    "macdef init\n"
    "machine inside.macro login no password no\n"
    "\n"
    "machine nopass.test login justme\n"
    "default login anonymous password guest@\n";

struct Case {
  const char* name;
  std::string_view text;
  const char* host;
  const char* user;  // "" when none was given
  bool found;
  const char* login;     // nullptr: the entry names none
  const char* password;
};

const Case Cases[] = {
    {"firstMachine", File, "ftp.example.test", "", true, "mirror", "m1rror"},
    {"anyLetterCase", File, "ftp.OTHER.test", "", true, "ops", "with blank \" quote"},
    {"theUserAskedFor", File, "ftp.example.test", "backup", true, "backup", "b4ckup"},
    {"noEntryOfThatUserTakesTheDefault", File, "ftp.example.test", "anonymous", true, "anonymous", "guest@"},
    {"aMacroHoldsNoMachine", File, "inside.macro", "", true, "anonymous", "guest@"},
    {"loginWithoutPassword", File, "nopass.test", "", true, "justme", nullptr},
    {"unknownHostTakesTheDefault", File, "else.test", "", true, "anonymous", "guest@"},
    {"noDefault", "machine a login b password c\n", "else.test", "", false, nullptr, nullptr},
    {"defaultThatNamesAnotherUser", "default login b password c\n", "h", "me", false, nullptr, nullptr},
    {"entryWithoutLoginFitsAnyUser", "machine h password p\n", "h", "me", true, nullptr, "p"},
    {"oneLine", "machine h login u password p", "h", "", true, "u", "p"},
    {"empty", "", "h", "", false, nullptr, nullptr},
};

TEST(Netrc, TheHostsEntryThenTheDefault) {
  for (const Case& c : Cases) {
    const std::optional<NetrcLogin> got = netrcLogin(c.text, c.host, c.user);
    ASSERT_EQ(got.has_value(), c.found) << c.name;
    if (!got) continue;
    EXPECT_EQ(got->login.has_value(), c.login != nullptr) << c.name;
    if (got->login && c.login) {
      EXPECT_EQ(*got->login, c.login) << c.name;
    }
    EXPECT_EQ(got->password.has_value(), c.password != nullptr) << c.name;
    if (got->password && c.password) {
      EXPECT_EQ(*got->password, c.password) << c.name;
    }
  }
}

}  // namespace
