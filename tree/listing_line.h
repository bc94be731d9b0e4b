// The part of a received listing line that the readers look at: up to an LF
// (the line splitter cut there already), without the one CR that ended the
// line on the wire. Every other byte stays, a NUL too: a name cut at it
// would be another entry's name.
#pragma once
#include <cstring>
#include <string_view>

inline std::string_view listingLineSent(std::string_view line) {
  if (line.empty()) return line;
  std::size_t end = line.size();
  if (const void* feed = std::memchr(line.data(), '\n', end)) end = static_cast<const char*>(feed) - line.data();
  return line.substr(0, end);
}

// The body of a line already cut by listingLineSent.
inline std::string_view listingLineBodyOfSent(std::string_view sent) {
  if (!sent.empty() && sent.back() == '\r') sent.remove_suffix(1);
  return sent;
}

inline std::string_view listingLineBody(std::string_view line) { return listingLineBodyOfSent(listingLineSent(line)); }
