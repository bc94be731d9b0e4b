// The part of a received listing line that the readers look at: up to a
// NUL or LF (neither can be in a name the tree holds), without the one CR
// that ended the line on the wire. Every other byte stays.
#pragma once
#include <cstring>
#include <string_view>

inline std::string_view listingLineSent(std::string_view line) {
  // Two memchr calls: each is a vector scan, where one loop testing both
  // bytes goes a byte at a time.
  if (line.empty()) return line;
  std::size_t end = line.size();
  if (const void* nul = std::memchr(line.data(), '\0', end)) end = static_cast<const char*>(nul) - line.data();
  if (const void* feed = std::memchr(line.data(), '\n', end)) end = static_cast<const char*>(feed) - line.data();
  return line.substr(0, end);
}

// The body of a line already cut by listingLineSent.
inline std::string_view listingLineBodyOfSent(std::string_view sent) {
  if (!sent.empty() && sent.back() == '\r') sent.remove_suffix(1);
  return sent;
}

inline std::string_view listingLineBody(std::string_view line) { return listingLineBodyOfSent(listingLineSent(line)); }
