// The part of a received listing line that the readers look at: up to an
// LF (the line splitter cut there already), without the one CR that ended
// the line on the wire. Every other byte stays, a NUL too: a name cut at it
// would be another entry's name. So does a line feed right at the line's
// end: the splitter keeps one only as a name's last byte (a folder
// `notes\n` sent as it is, "notes\n\r\n").
#pragma once
#include <cstring>
#include <string_view>

inline std::string_view listingLineSent(std::string_view line) {
  if (line.empty()) return line;
  const std::size_t size = line.size();
  const void* feed = std::memchr(line.data(), '\n', size);
  if (feed == nullptr) return line;
  const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(feed) - line.data());
  if (at > 0 && (at + 1 == size || (at + 2 == size && line.back() == '\r'))) return line;
  return line.substr(0, at);
}

// The body of a line already cut by listingLineSent.
inline std::string_view listingLineBodyOfSent(std::string_view sent) {
  if (!sent.empty() && sent.back() == '\r') sent.remove_suffix(1);
  return sent;
}

inline std::string_view listingLineBody(std::string_view line) { return listingLineBodyOfSent(listingLineSent(line)); }
