// INI reading with the results of the classic profile functions for plain
// files: case-insensitive sections and keys, blanks around '=' and the value
// ignored, ';' comment lines, one pair of double quotes removed, the first
// occurrence wins, the default when the file or key is missing. A UTF-8
// byte-order mark at the top of the file is skipped.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// Copies the value (or the default) cut to size-1 bytes and a NUL; returns
// the number of bytes copied.
std::size_t getProfileString(const char* section, const char* key, const char* defaultValue,
                             char* out, std::size_t size, const char* path);
// The whole value as written (blanks and one pair of quotes removed), for a
// caller that must refuse what is too long or not a number; nullopt when the
// file, the section or the key is missing.
std::optional<std::string> getProfileText(const char* section, const char* key, const char* path);
// One key line of a file, for a reader that tells which keys it does not use.
struct ProfileEntry {
  std::string section;    // as written between the brackets; empty before any
  int sectionNumber = 0;  // 1 for the file's first section header, 0 before any
  std::string key;        // as written, blanks removed
  int line = 0;           // counted from 1
};
// Every key line of the file in order; 0, or the system's error number when
// the file cannot be opened or read (ENOENT missing, EISDIR a folder).
int readProfileEntries(const char* path, std::vector<ProfileEntry>& out);
// Decimal with optional sign, digits up to the first non-digit; saturates.
int profileInt(std::string_view text);
// profileInt of the value, or the default.
int getProfileInt(const char* section, const char* key, int defaultValue, const char* path);

}  // namespace plat
