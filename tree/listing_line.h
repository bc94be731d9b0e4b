// The part of a received listing line that the readers look at: up to a
// NUL or LF (neither can be in a name the tree holds), without the one CR
// that ended the line on the wire. Every other byte stays.
#pragma once
#include <string_view>

inline std::string_view listingLineSent(std::string_view line) {
  // A plain scan: find_first_of would search the two bytes once per byte.
  for (std::size_t i = 0; i < line.size(); ++i)
    if (line[i] == '\0' || line[i] == '\n') return line.substr(0, i);
  return line;
}

inline std::string_view listingLineBody(std::string_view line) {
  line = listingLineSent(line);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}
