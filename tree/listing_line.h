// The part of a received listing line that the readers look at: up to a
// NUL or LF (neither can be in a name the tree holds), without the one CR
// that ended the line on the wire. Every other byte stays.
#pragma once
#include <string_view>

inline std::string_view listingLineSent(std::string_view line) {
  const std::size_t end = line.find_first_of(std::string_view("\0\n", 2));
  return end == std::string_view::npos ? line : line.substr(0, end);
}

inline std::string_view listingLineBody(std::string_view line) {
  line = listingLineSent(line);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}
