// The login a .netrc file gives for a host: the first `machine` entry of
// that name (any letter case), else the `default` entry, read as other
// command-line FTP programs read the file. Used only when no other place
// gives a password.
#pragma once
#include <optional>
#include <string>
#include <string_view>

constexpr const char* NetrcVariable = "NETRC";  // a path instead of ~/.netrc
constexpr const char* NetrcName = ".netrc";

struct NetrcLogin {
  std::optional<std::string> login;
  std::optional<std::string> password;
};

// The entry for `host` in the file's text. With `user` given, an entry that
// names another login is passed over, so a file with several accounts on
// one machine gives the password of the one asked for. Tokens are separated
// by blanks, tabs and line ends, and may be written in double quotes (with
// \" and \\ inside); a `macdef` runs to the next empty line.
std::optional<NetrcLogin> netrcLogin(std::string_view text, std::string_view host, std::string_view user);
