// The program's arguments: long options that set settings (and --progress),
// and the words left over, joined into one command-line text that is the INI
// path with one pair of enclosing quotes removed.
#pragma once
#include <string>
#include <string_view>
#include <vector>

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

// Whether the command-line text names an INI file rather than leaving the
// default: only the default may be missing.
bool namesIniPath(std::string_view commandText);

enum class CommandAction { Run, Help, Version, Usage };

struct CommandLine {
  CommandAction action = CommandAction::Run;
  // Values for settings, in the order given; views into argv.
  std::vector<GivenSetting> given;
  bool progress = false;  // --progress
  bool quiet = false;     // --quiet: standard error only for what went wrong
  // The words that are no options, joined with single blanks.
  std::string pathText;
  // Why the usage is shown; empty for a plain mistake.
  std::string problem;
};

// --help or --version as the only argument. A setting's option is
// "--option=value" or "--option value"; "--" ends the options, and a lone
// "-" is a word of a path. Any other word that starts with '-' is an option
// the program does not know: Usage, since a mistyped option taken for an
// INI path would run on defaults. A password is never taken from here.
CommandLine parseCommandLine(int argc, const char* const* argv);

// parseCommandLine's action alone.
CommandAction commandAction(int argc, const char* const* argv);
