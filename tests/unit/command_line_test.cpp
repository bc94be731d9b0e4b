// The INI path from the command line: the quote rules, the default name and
// the refusal of a path that does not fit.
#include "app/command_line.h"

#include "app/setting_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct PathCase {
  const char* name;
  std::string commandText;
  std::string expected;
};

class IniPathTest : public testing::TestWithParam<PathCase> {};

TEST_P(IniPathTest, GivesThePath) {
  char out[IniPathSize];
  ASSERT_TRUE(iniPathFromCommandLine(GetParam().commandText, out));
  EXPECT_EQ(std::string(out), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, IniPathTest,
    testing::Values(
        PathCase{"Empty", "", "TORVANE.INI"},
        // The opening quote is dropped and nothing is left.
        PathCase{"LoneQuote", "\"", "TORVANE.INI"},
        PathCase{"PairOfQuotesOnly", "\"\"", "TORVANE.INI"},
        PathCase{"Plain", "site.ini", "site.ini"},
        PathCase{"QuotedWithBlanks", "\"/tmp/my dir/site a.ini\"", "/tmp/my dir/site a.ini"},
        PathCase{"OpeningQuoteOnly", "\"/tmp/site.ini", "/tmp/site.ini"},
        // Without an opening quote, a closing one is part of the name.
        PathCase{"ClosingQuoteOnly", "/tmp/site.ini\"", "/tmp/site.ini\""},
        PathCase{"TwoWords", "my site.ini", "my site.ini"},
        // Only the outer pair goes; inner quotes stay.
        PathCase{"InnerQuotesKept", "\"a\"b\"", "a\"b"},
        PathCase{"LongestAccepted", std::string(IniPathMaxLength, 'p'),
                 std::string(IniPathMaxLength, 'p')},
        // The quotes do not count against the limit.
        PathCase{"LongestQuoted", "\"" + std::string(IniPathMaxLength, 'q') + "\"",
                 std::string(IniPathMaxLength, 'q')}),
    [](const testing::TestParamInfo<PathCase>& param) { return std::string(param.param.name); });

TEST(IniPathLimit, RefusesAPathThatDoesNotFit) {
  char out[IniPathSize];
  out[0] = 'x';
  EXPECT_FALSE(iniPathFromCommandLine(std::string(IniPathMaxLength + 1, 'p'), out));
  EXPECT_EQ(out[0], '\0');
  EXPECT_FALSE(iniPathFromCommandLine("\"" + std::string(IniPathMaxLength + 1, 'p') + "\"", out));
}

TEST(JoinArguments, JoinsWithSingleBlanks) {
  const std::vector<const char*> none = {"torvane"};
  EXPECT_EQ(joinArguments(1, none.data()), "");
  const std::vector<const char*> split = {"torvane", "\"my", "site.ini\""};
  EXPECT_EQ(joinArguments(3, split.data()), "\"my site.ini\"");
  // An empty argument still takes its separator: the text is what was typed.
  const std::vector<const char*> withEmpty = {"torvane", "a", "", "b"};
  EXPECT_EQ(joinArguments(4, withEmpty.data()), "a  b");
}

TEST(CommandAction, HelpAndVersionOnlyAloneAndOtherOptionsGiveTheUsage) {
  struct Case {
    std::vector<const char*> argv;
    CommandAction expected;
  };
  const Case cases[] = {
      {{"torvane"}, CommandAction::Run},
      {{"torvane", "--help"}, CommandAction::Help},
      {{"torvane", "--version"}, CommandAction::Version},
      {{"torvane", "site.ini"}, CommandAction::Run},
      // Not alone, or not spelled exactly: an option it does not know.
      {{"torvane", "--help", "x"}, CommandAction::Usage},
      {{"torvane", "x", "--version"}, CommandAction::Usage},
      {{"torvane", "--HELP"}, CommandAction::Usage},
      {{"torvane", "-h"}, CommandAction::Usage},
      {{"torvane", "-v", "site.ini"}, CommandAction::Usage},
      // A lone dash and a dash inside a word belong to a path given unquoted.
      {{"torvane", "my", "-", "site.ini"}, CommandAction::Run},
      {{"torvane", "my-site.ini"}, CommandAction::Run},
      {{"torvane", "./-odd.ini"}, CommandAction::Run},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(commandAction(static_cast<int>(c.argv.size()), c.argv.data()), c.expected)
        << c.argv.back();
  }
}

TEST(ParseCommandLine, OptionsSetSettingsAndTheOtherWordsAreThePath) {
  struct Case {
    std::vector<const char*> argv;
    CommandAction action;
    std::vector<std::pair<std::string, std::string>> given;  // key, value
    std::string pathText;
    bool progress;
  };
  const Case cases[] = {
      {{"torvane", "--host", "ftp.example.test", "--dir=/var/tmp/inv"}, CommandAction::Run,
       {{"Host", "ftp.example.test"}, {"Dir", "/var/tmp/inv"}}, "", false},
      // Options and path words mix; the words keep their blanks.
      {{"torvane", "my", "--port=2121", "site.ini", "--progress"}, CommandAction::Run, {{"Port", "2121"}},
       "my site.ini", true},
      // An empty value is a value; a value may start with '-'.
      {{"torvane", "--user=", "--password-file", "-pw"}, CommandAction::Run,
       {{"User", ""}, {"PasswordFile", "-pw"}}, "", false},
      // After "--" everything is the path.
      {{"torvane", "--output=csv", "--", "--odd.ini"}, CommandAction::Run, {{"Output", "csv"}}, "--odd.ini", false},
      {{"torvane", "--host"}, CommandAction::Usage, {}, "", false},
      {{"torvane", "--hostname=x"}, CommandAction::Usage, {}, "", false},
      {{"torvane", "--Host=x"}, CommandAction::Usage, {}, "", false},
      {{"torvane", "--password=secret", "--dir=/o"}, CommandAction::Usage, {}, "", false},
      {{"torvane", "--password", "secret"}, CommandAction::Usage, {}, "", false},
      {{"torvane", "--dir=/o", "--help"}, CommandAction::Usage, {}, "", false},
  };
  for (const Case& c : cases) {
    const CommandLine line = parseCommandLine(static_cast<int>(c.argv.size()), c.argv.data());
    const std::string shown = joinArguments(static_cast<int>(c.argv.size()), c.argv.data());
    EXPECT_EQ(line.action, c.action) << shown;
    if (c.action != CommandAction::Run) continue;
    ASSERT_EQ(line.given.size(), c.given.size()) << shown;
    for (std::size_t i = 0; i < c.given.size(); ++i) {
      EXPECT_EQ(line.given[i].row->key, c.given[i].first) << shown;
      EXPECT_EQ(line.given[i].value, c.given[i].second) << shown;
    }
    EXPECT_EQ(line.pathText, c.pathText) << shown;
    EXPECT_EQ(line.progress, c.progress) << shown;
  }
  // Whether a file was named at all: only the default may be missing.
  EXPECT_FALSE(namesIniPath(""));
  EXPECT_FALSE(namesIniPath("\""));
  EXPECT_FALSE(namesIniPath("\"\""));
  EXPECT_TRUE(namesIniPath("typo.ini"));
  EXPECT_TRUE(namesIniPath("TORVANE.INI"));
  // The usage says why, and never repeats a password.
  const std::vector<const char*> secret = {"torvane", "--password=hunter2"};
  const CommandLine refused = parseCommandLine(2, secret.data());
  EXPECT_NE(refused.problem.find("TORVANE_PASSWORD"), std::string::npos) << refused.problem;
  EXPECT_EQ(refused.problem.find("hunter2"), std::string::npos);
}

}  // namespace
