// What the settings need from the system to keep a password off the command
// line: the environment, the first line of a password file, and whether a
// file holding one can be read by other users.
#pragma once
#include <cstddef>
#include <optional>
#include <string>

namespace plat {

// The variable's value; nullopt when it is not set.
std::optional<std::string> environmentValue(const char* name);

// The file's first line without its LF and a CR before it, read up to
// `limit` bytes (a longer line comes back longer than `limit - 1`, for the
// caller to refuse). 0, or the errno of the open or read.
int readFirstLine(const std::string& path, std::size_t limit, std::string& line);

// Whether group or others may read `path`. 0, or the errno of stat.
int readableByOthers(const std::string& path, bool& readable);

}  // namespace plat
