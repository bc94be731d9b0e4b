// A server named by a URL as the program's argument: ftp://user@host:port/path,
// or ftps:// for TLS from the first byte. What it names becomes settings given
// before the options, so that an option still wins.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "app/settings.h"

struct FtpUrl {
  bool implicitTls = false;  // ftps://
  std::string user;          // empty: not named
  std::string host;
  std::string port;          // digits as written, else the scheme's port (21, 990)
  std::string path;          // "/" when the URL names none
};

// Whether the command line's first word is a URL rather than an INI path.
bool startsWithFtpUrl(std::string_view text);

// Takes the URL off the front of the command-line text (up to its first
// blank: a blank in a URL is written %20); the rest names the INI file.
std::string_view takeUrl(std::string_view& commandText);

// %XX escapes decoded in every part. False, with `problem` saying why, for
// a URL holding a password (never taken from the command line), a bad
// escape, a part that decodes to CR, LF or NUL, or no host.
bool parseFtpUrl(std::string_view text, FtpUrl& url, std::string& problem);

// The settings the URL gives, as if given first on the command line; views
// into `url`, which must outlive them.
std::vector<GivenSetting> urlSettings(const FtpUrl& url);
