// URLs as the program's argument: what each part gives, and the URLs that
// cannot be used.
#include "app/ftp_url.h"

#include <gtest/gtest.h>

#include "app/setting_table.h"

namespace {

// One row of the table below: a URL and what parseFtpUrl must make of it. An empty user means the
// URL names none, and the port is compared as text.
struct UrlCase {
  const char* url;
  bool tls;
  const char* user;
  const char* host;
  const char* port;
  const char* path;
};

const UrlCase UrlCases[] = {
    {"ftp://ftp.example.test", false, "", "ftp.example.test", "21", "/"},
    {"ftp://ftp.example.test/", false, "", "ftp.example.test", "21", "/"},
    {"FTP://ftp.example.test/pub/", false, "", "ftp.example.test", "21", "/pub/"},
    {"ftp://mirror@ftp.example.test:2121/pub", false, "mirror", "ftp.example.test", "2121", "/pub"},
    {"ftps://ftp.example.test/", true, "", "ftp.example.test", "990", "/"},
    {"ftps://ftp.example.test:2990", true, "", "ftp.example.test", "2990", "/"},
    {"ftp://[::1]:2121/a", false, "", "::1", "2121", "/a"},
    {"ftp://[::1]/", false, "", "::1", "21", "/"},
    // Escapes in every part; a '@' in the user name is one of them.
    {"ftp://me%40example.test@h/with%20blank/gr%C3%BC%c3%9Fe", false, "me@example.test", "h", "21",
     "/with blank/gr\xC3\xBC\xC3\x9F" "e"},
    {"ftp://h:/x", false, "", "h", "21", "/x"},
};

TEST(FtpUrl, EachPartGivesItsSetting) {
  for (const UrlCase& c : UrlCases) {
    // A fresh url for each row, so no field can pass on a value left by the row before.
    FtpUrl url;
    std::string problem;
    ASSERT_TRUE(parseFtpUrl(c.url, url, problem)) << c.url << ": " << problem;
    EXPECT_EQ(url.implicitTls, c.tls) << c.url;
    EXPECT_EQ(url.user, c.user) << c.url;
    EXPECT_EQ(url.host, c.host) << c.url;
    EXPECT_EQ(url.port, c.port) << c.url;
    EXPECT_EQ(url.path, c.path) << c.url;
  }
}

TEST(FtpUrl, UnusableUrlsSayWhy) {
  // Each second text is only the beginning of the expected message.
  const std::pair<const char*, const char*> cases[] = {
      {"ftp://me:s3cret@h/", "the URL holds a password, which is never taken from the command line"},
      {"ftp://me:@h/", "the URL holds a password"},
      {"ftp:///pub", "the URL names no host"},
      {"ftp://h/%2", "the URL's path holds a % that is no %XX escape"},
      {"ftp://h/%zz", "the URL's path holds a % that is no %XX escape"},
      {"ftp://h/a%0d%0aDELE%20x", "the URL's path holds CR, LF or NUL"},
      {"ftp://h%00x/", "the URL's host holds CR, LF or NUL"},
      {"ftp://[::1/", "the URL's host has a [ without its ]"},
      {"ftp://[::1]x/", "the URL's host is followed by something other than a port"},
  };
  for (const auto& [text, why] : cases) {
    FtpUrl url;
    std::string problem;
    EXPECT_FALSE(parseFtpUrl(text, url, problem)) << text;
    // rfind from position 0 can match only at the very start, so this is a starts-with test and
    // the message may go on after it.
    EXPECT_EQ(problem.rfind(why, 0), 0u) << text << ": " << problem;
    // The message must not repeat the password given in the first row.
    EXPECT_EQ(problem.find("s3cret"), std::string::npos) << problem;
  }
}

TEST(FtpUrl, TheFirstWordIsTheUrlAndTheRestTheIni) {
  std::string_view text = "ftp://h/pub my site.ini";
  ASSERT_TRUE(startsWithFtpUrl(text));
  // takeUrl also shortens text: the URL and the blank behind it go, while the blank inside "my
  // site.ini" stays.
  EXPECT_EQ(takeUrl(text), "ftp://h/pub");
  EXPECT_EQ(text, "my site.ini");
  text = "ftps://h";
  EXPECT_EQ(takeUrl(text), "ftps://h");
  EXPECT_EQ(text, "");
  // Beginning with "ftp" is not enough, so an ini file of that name is not taken for a URL.
  EXPECT_FALSE(startsWithFtpUrl("ftp.ini"));
  EXPECT_FALSE(startsWithFtpUrl("sftp://h/"));
}

TEST(FtpUrl, SettingsComeBeforeTheOptions) {
  FtpUrl url;
  std::string problem;
  ASSERT_TRUE(parseFtpUrl("ftps://u@h:2990/p", url, problem));
  const std::vector<GivenSetting> given = urlSettings(url);
  std::vector<std::pair<std::string, std::string>> named;
  for (const GivenSetting& g : given) named.emplace_back(g.row->key, g.value);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Host", "h"}, {"Port", "2990"}, {"User", "u"}, {"Path", "/p"}, {"TLS", "implicit"}};
  // Comparing whole vectors checks the order and the number of settings as well as their values.
  EXPECT_EQ(named, expected);
}

}  // namespace
