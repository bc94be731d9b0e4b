// The INI path from the program's arguments: they are joined into one
// command-line text, and that text is the path, with one pair of enclosing
// quotes removed. This is the program's only input besides the INI file.
#pragma once
#include <string>
#include <string_view>

#include "app/settings.h"

constexpr const char* DefaultIniPath = "TORVANE.INI";
constexpr std::size_t IniPathMaxLength = IniPathSize - 1;

// The arguments after the program name joined with single blanks, so that a
// path with blanks given unquoted still arrives whole.
std::string joinArguments(int argc, const char* const* argv);

// Fills `out` with the INI path taken from the command-line text: a leading
// quote is dropped together with a trailing one; a trailing quote alone stays;
// empty gives DefaultIniPath. False, with `out` empty, when the path is longer
// than IniPathMaxLength: a cut path would name some other file.
bool iniPathFromCommandLine(std::string_view commandText, char (&out)[IniPathSize]);

enum class CommandAction { Run, Help, Version, Usage };

// --help or --version as the only argument. Any other argument that starts
// with '-' (a lone "-" is a word of a path) is an option the program does
// not know: Usage. Everything else is a run.
CommandAction commandAction(int argc, const char* const* argv);
