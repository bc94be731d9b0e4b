// A 64-bit FNV-1a hash of bytes, for the writers that match a directory by
// a number instead of keeping its path.
#pragma once
#include <cstdint>
#include <string_view>

constexpr std::uint64_t TextHashStart = 14695981039346656037ULL;

// `hash` carried on over `text`: a path may be hashed a piece at a time.
constexpr std::uint64_t textHashMore(std::uint64_t hash, std::string_view text) {
  constexpr std::uint64_t Prime = 1099511628211ULL;
  for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * Prime;
  return hash;
}

constexpr std::uint64_t textHash(std::string_view text) { return textHashMore(TextHashStart, text); }
