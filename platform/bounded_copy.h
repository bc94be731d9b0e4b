// The one helper for copying texts into fixed-size areas: the copy is cut to
// the area less one byte and always ends with a NUL, so no caller writes past
// an area or leaves it unterminated.
#pragma once
#include <cstddef>
#include <cstring>
#include <string_view>

namespace plat {

// Returns the number of bytes copied (without the NUL).
inline std::size_t copyBounded(char* out, std::size_t size, std::string_view text) {
  if (size == 0) return 0;
  const std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
  return n;
}

template <std::size_t N>
std::size_t copyBounded(char (&out)[N], std::string_view text) {
  return copyBounded(out, N, text);
}

inline std::string_view boundedView(const char* text, std::size_t limit) {
  return text == nullptr ? std::string_view{} : std::string_view(text, ::strnlen(text, limit));
}

}  // namespace plat
