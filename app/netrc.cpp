#include "app/netrc.h"

#include <strings.h>

#include <vector>

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

class Tokens {
 public:
  explicit Tokens(std::string_view text) : text_(text) {}

  // The next token, or nullopt at the end.
  std::optional<std::string> next() {
    while (at_ < text_.size() && isSpace(text_[at_])) ++at_;
    if (at_ >= text_.size()) return std::nullopt;
    std::string token;
    if (text_[at_] == '"') {
      for (++at_; at_ < text_.size() && text_[at_] != '"'; ++at_) {
        if (text_[at_] == '\\' && at_ + 1 < text_.size()) ++at_;
        token.push_back(text_[at_]);
      }
      ++at_;  // the closing quote
      return token;
    }
    while (at_ < text_.size() && !isSpace(text_[at_])) token.push_back(text_[at_++]);
    return token;
  }

  // A macro's body: everything up to the next empty line.
  void skipMacro() {
    const std::size_t end = text_.find("\n\n", at_);
    at_ = end == std::string_view::npos ? text_.size() : end + 2;
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

struct Entry {
  bool isDefault = false;
  std::string machine;
  NetrcLogin login;
};

}  // namespace

std::optional<NetrcLogin> netrcLogin(std::string_view text, std::string_view host, std::string_view user) {
  std::vector<Entry> entries;
  Tokens tokens(text);
  while (std::optional<std::string> word = tokens.next()) {
    if (*word == "machine") {
      entries.push_back(Entry{false, tokens.next().value_or(""), {}});
    } else if (*word == "default") {
      entries.push_back(Entry{true, "", {}});
    } else if (*word == "macdef") {
      tokens.next();  // its name
      tokens.skipMacro();
    } else if (*word == "login" || *word == "password" || *word == "account") {
      std::optional<std::string> value = tokens.next();
      if (entries.empty() || !value) continue;  // outside any entry: nothing to give it to
      if (*word == "login") entries.back().login.login = std::move(*value);
      if (*word == "password") entries.back().login.password = std::move(*value);
    }
  }
  auto fits = [&](const Entry& e) { return user.empty() || !e.login.login || *e.login.login == user; };
  for (const Entry& e : entries) {
    if (!e.isDefault && sameName(e.machine, host) && fits(e)) return e.login;
  }
  for (const Entry& e : entries) {
    if (e.isDefault && fits(e)) return e.login;
  }
  return std::nullopt;
}
