#include "app/command_line.h"

#include <cstring>

std::string joinArguments(int argc, const char* const* argv) {
  std::string text;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) text += ' ';
    text += argv[i];
  }
  return text;
}

bool iniPathFromCommandLine(std::string_view commandText, char (&out)[IniPathSize]) {
  out[0] = '\0';
  std::string_view path = commandText;
  if (!path.empty() && path.front() == '"') {
    path.remove_prefix(1);
    if (!path.empty() && path.back() == '"') path.remove_suffix(1);
  }
  if (path.empty()) path = DefaultIniPath;
  if (path.size() > IniPathMaxLength) return false;
  std::memcpy(out, path.data(), path.size());
  out[path.size()] = '\0';
  return true;
}

CommandAction commandAction(int argc, const char* const* argv) {
  if (argc == 2) {
    const std::string_view only = argv[1];
    if (only == "--help") return CommandAction::Help;
    if (only == "--version") return CommandAction::Version;
  }
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    // A mistyped option taken for an INI path would run on defaults.
    if (word.size() > 1 && word.front() == '-') return CommandAction::Usage;
  }
  return CommandAction::Run;
}
