// INI reading with the results of the classic profile functions for plain
// files: case-insensitive sections and keys, blanks around '=' and the value
// ignored, ';' comment lines, one pair of double quotes removed, the first
// occurrence wins, the default when the file or key is missing.
#pragma once
#include <cstddef>

namespace plat {

// Copies the value (or the default) cut to size-1 bytes and a NUL; returns
// the number of bytes copied.
std::size_t getProfileString(const char* section, const char* key, const char* defaultValue,
                             char* out, std::size_t size, const char* path);
// Decimal with optional sign, digits up to the first non-digit.
int getProfileInt(const char* section, const char* key, int defaultValue, const char* path);

}  // namespace plat
