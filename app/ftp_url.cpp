/*
 * Splits a URL argument into its parts and turns them into settings. The caller tests with
 * startsWithFtpUrl, cuts the URL off with takeUrl, parses it with parseFtpUrl and passes the
 * result to urlSettings. Parts are separated before their escapes are decoded, so an escaped '/',
 * '@' or ':' stays part of a name instead of splitting it. User, host and path go through decode;
 * the port is kept as written.
 */
#include "app/ftp_url.h"

#include "app/setting_table.h"
#include "tree/listing_text.h"

namespace {

constexpr std::string_view PlainScheme = "ftp://";
constexpr std::string_view TlsScheme = "ftps://";
constexpr std::string_view ImplicitWord = "implicit";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A command ends at CR LF: a part holding either, or a NUL, could not be sent.
bool decode(std::string_view part, const char* what, std::string& out, std::string& problem) {
  out.clear();
  for (std::size_t i = 0; i < part.size(); ++i) {
    if (part[i] != '%') {
      out.push_back(part[i]);
      continue;
    }
    // Both digits must lie inside the part: "%41" gives 4 * 16 + 1 = 65, 'A', while "%4" at the
    // end is refused.
    const int high = i + 2 < part.size() ? hexValue(part[i + 1]) : -1;
    const int low = i + 2 < part.size() ? hexValue(part[i + 2]) : -1;
    if (high < 0 || low < 0) {
      problem = std::string("the URL's ") + what + " holds a % that is no %XX escape";
      return false;
    }
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  // Checked after decoding, so "%0D" is caught as well as a raw CR. The length 3 is needed because
  // the NUL would otherwise end the set.
  if (out.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    problem = std::string("the URL's ") + what + " holds CR, LF or NUL";
    return false;
  }
  return true;
}

}  // namespace

bool startsWithFtpUrl(std::string_view text) {
  return startsWithNoCase(text, PlainScheme) || startsWithNoCase(text, TlsScheme);
}

std::string_view takeUrl(std::string_view& commandText) {
  const std::size_t blank = commandText.find(' ');
  const std::string_view url = commandText.substr(0, blank);
  commandText = blank == std::string_view::npos ? std::string_view() : commandText.substr(blank + 1);
  return url;
}

// The text must already have passed startsWithFtpUrl, since the scheme's length is removed without
// another test. On failure url may be partly filled.
bool parseFtpUrl(std::string_view text, FtpUrl& url, std::string& problem) {
  url = FtpUrl{};
  url.implicitTls = startsWithNoCase(text, TlsScheme);
  text.remove_prefix(url.implicitTls ? TlsScheme.size() : PlainScheme.size());
  const std::size_t slash = text.find('/');
  std::string_view authority = text.substr(0, slash);
  const std::string_view path = slash == std::string_view::npos ? std::string_view() : text.substr(slash);
  // The last '@' before the path ends the user, so "me@site@host" has the user "me@site"; an '@'
  // in the path is not looked at.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userInfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    // Tested on the raw text: a user name that contains a colon can still be given with %3A.
    if (userInfo.find(':') != std::string_view::npos) {
      problem = "the URL holds a password, which is never taken from the command line: give it in the INI "
                "file, in " + std::string(PasswordVariable) + ", in a file named by --password-file or in .netrc";
      return false;
    }
    if (!decode(userInfo, "user", url.user, problem)) return false;
  }
  std::string_view host = authority;
  std::string_view port;
  // Brackets keep an IPv6 address's colons apart from the port's: "[::1]:2121" gives the host
  // "::1" and, for now, the port ":2121".
  if (!host.empty() && host.front() == '[') {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) {
      problem = "the URL's host has a [ without its ]";
      return false;
    }
    port = host.substr(close + 1);
    host = host.substr(1, close - 1);
  } else if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) {
    port = host.substr(colon);
    host = host.substr(0, colon);
  }
  if (!port.empty()) {
    if (port.front() != ':') {
      problem = "the URL's host is followed by something other than a port";
      return false;
    }
    port.remove_prefix(1);
  }
  if (!decode(host, "host", url.host, problem)) return false;
  if (url.host.empty()) {
    problem = "the URL names no host";
    return false;
  }
  // "host:" with nothing after the colon counts as no port.
  url.port = port.empty() ? std::to_string(url.implicitTls ? ImplicitTlsPort : DefaultPort) : std::string(port);
  if (!decode(path, "path", url.path, problem)) return false;
  if (url.path.empty()) url.path.push_back('/');  // the whole server
  return true;
}

std::vector<GivenSetting> urlSettings(const FtpUrl& url) {
  std::vector<GivenSetting> given;
  given.push_back({settingByKey("Host"), url.host});
  // A URL without a port means its scheme's, whatever the INI says; it is
  // checked as a Port option would be.
  given.push_back({settingByKey("Port"), url.port});
  // Left out when not named, so that a user from elsewhere still counts.
  if (!url.user.empty()) given.push_back({settingByKey("User"), url.user});
  given.push_back({settingByKey("Path"), url.path});
  if (url.implicitTls) given.push_back({settingByKey("TLS"), ImplicitWord});
  return given;
}
