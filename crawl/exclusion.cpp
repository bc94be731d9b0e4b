#include "crawl/exclusion.h"

#include <cstddef>

namespace {

// One step of a pattern: a byte to match, '?', '*' or '**'.
enum class Step { Byte, AnyByte, InName, Across };

struct Token {
  Step step;
  char byte;
};

std::vector<Token> tokensOf(std::string_view pattern) {
  std::vector<Token> tokens;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '*' && i + 1 < pattern.size() && pattern[i + 1] == '*') {
      tokens.push_back({Step::Across, c});
      while (i + 1 < pattern.size() && pattern[i + 1] == '*') ++i;
    } else if (c == '*') {
      tokens.push_back({Step::InName, c});
    } else if (c == '?') {
      tokens.push_back({Step::AnyByte, c});
    } else {
      tokens.push_back({Step::Byte, c});
    }
  }
  return tokens;
}

// Table matching, not backtracking: a pattern of many stars against a long
// path costs the product of their lengths, never more. `lastNames`: the
// match may start behind any '/', not only at the text's start; every
// start is in the one table, so the path is not matched once per name.
bool matchFrom(const std::vector<Token>& tokens, std::string_view text, bool lastNames) {
  // can[j]: the tokens so far match text[s, j) for some start s.
  std::vector<char> can(text.size() + 1, 0), next(text.size() + 1, 0);
  if (lastNames) {
    for (std::size_t j = 0; j < text.size(); ++j) can[j + 1] = text[j] == '/' ? 1 : 0;
  } else {
    can[0] = 1;
  }
  for (const Token& t : tokens) {
    std::fill(next.begin(), next.end(), 0);
    for (std::size_t j = 0; j <= text.size(); ++j) {
      switch (t.step) {
        case Step::Byte:
          if (j > 0 && can[j - 1] && text[j - 1] == t.byte) next[j] = 1;
          break;
        case Step::AnyByte:
          if (j > 0 && can[j - 1] && text[j - 1] != '/') next[j] = 1;
          break;
        case Step::InName:
          // Nothing, or one more byte within the same name.
          next[j] = can[j] || (j > 0 && next[j - 1] && text[j - 1] != '/');
          break;
        case Step::Across:
          next[j] = can[j] || (j > 0 && next[j - 1]);
          break;
      }
    }
    can.swap(next);
  }
  return can[text.size()] != 0;
}

}  // namespace

bool matchesPattern(std::string_view pattern, std::string_view path) {
  while (pattern.size() > 1 && pattern.back() == '/') pattern.remove_suffix(1);
  if (pattern.empty()) return false;
  const std::vector<Token> tokens = tokensOf(pattern);
  return matchFrom(tokens, path, pattern.front() != '/');
}

Exclusion::Exclusion(std::vector<std::string> patterns, int maxDepth)
    : patterns_(std::move(patterns)), maxDepth_(maxDepth < 0 ? 0 : maxDepth) {}

bool Exclusion::leavesOut(std::string_view path, int depth) const {
  if (maxDepth_ > 0 && depth >= maxDepth_) return true;
  for (const std::string& pattern : patterns_) {
    if (matchesPattern(pattern, path)) return true;
  }
  return false;
}
