// JSON strings for the run's JSON files, written in one place so that the
// summary and the JSON Lines escape alike: valid UTF-8 stays as it is, and
// only what JSON forbids or what would upset a terminal is escaped.
#pragma once
#include <string>
#include <string_view>

// Appends `bytes` as a JSON string. Every byte that is not part of valid
// UTF-8 becomes \udcXY for its value 0xXY, a code point that valid UTF-8
// never holds, so the bytes can be restored exactly (what Python calls
// surrogateescape).
void appendJsonString(std::string& out, std::string_view bytes);
// The same as a string of its own.
std::string jsonString(std::string_view bytes);
// The same escapes, but every byte that is not part of valid UTF-8 stays the
// byte it is: ncdu writes names so in its export and reads them back so,
// where it would turn \udcXY into other bytes.
void appendJsonBytes(std::string& out, std::string_view bytes);
