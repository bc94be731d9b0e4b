/*
 * Sorts the arguments in one pass into settings, flags and path words, then turns the joined path
 * text into an INI path as a separate step. parseCommandLine looks each option up in the setting
 * table and keeps the row with its raw value, so a value's content is not checked here. The first
 * mistake ends the pass with a Usage result. namesIniPath and iniPathFromCommandLine both go
 * through namedPath, so they agree on when no path was named.
 */
#include "app/command_line.h"

#include <cstring>

#include "app/setting_table.h"

std::string joinArguments(int argc, const char* const* argv) {
  std::string text;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) text += ' ';
    text += argv[i];
  }
  return text;
}

namespace {

// The text with one pair of enclosing quotes removed; empty: none named.
std::string_view namedPath(std::string_view commandText) {
  std::string_view path = commandText;
  if (!path.empty() && path.front() == '"') {
    path.remove_prefix(1);
    if (!path.empty() && path.back() == '"') path.remove_suffix(1);
  }
  return path;
}

}  // namespace

bool namesIniPath(std::string_view commandText) { return !namedPath(commandText).empty(); }

bool iniPathFromCommandLine(std::string_view commandText, char (&out)[IniPathSize]) {
  out[0] = '\0';
  std::string_view path = namedPath(commandText);
  // A lone quote or an empty quoted pair is empty by now too, and takes the default.
  if (path.empty()) path = DefaultIniPath;
  if (path.size() > IniPathMaxLength) return false;
  std::memcpy(out, path.data(), path.size());
  out[path.size()] = '\0';
  return true;
}

namespace {

// Starts from a fresh CommandLine, so settings and flags collected before the mistake are dropped.
CommandLine usage(std::string problem) {
  CommandLine line;
  line.action = CommandAction::Usage;
  line.problem = std::move(problem);
  return line;
}

}  // namespace

CommandLine parseCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  if (argc == 2) {
    const std::string_view only = argv[1];
    if (only == "--help") line.action = CommandAction::Help;
    if (only == "--version") line.action = CommandAction::Version;
    if (line.action != CommandAction::Run) return line;
  }
  bool optionsEnded = false;
  bool firstWord = true;
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (!optionsEnded && word == "--") {
      optionsEnded = true;
      continue;
    }
    if (optionsEnded || word.size() < 2 || word.front() != '-') {
      // firstWord decides, not an empty pathText: an empty first argument counts as a word and
      // still gets its blank.
      if (!firstWord) line.pathText += ' ';
      line.pathText.append(word);
      firstWord = false;
      continue;
    }
    if (word == "--progress") {
      line.progress = true;
      continue;
    }
    if (word == "--quiet") {
      line.quiet = true;
      continue;
    }
    if (word.substr(0, 2) != "--") return usage("unknown option " + std::string(word));
    const std::string_view body = word.substr(2);
    const std::size_t equals = body.find('=');
    // Without '=' the position is npos and the name is the whole body; "host=a=b" splits at the
    // first '=' and gives the value "a=b".
    const std::string_view name = body.substr(0, equals);
    if (name == "password") {
      return usage("the password is never taken from the command line: give it in the INI file, in " +
                   std::string(PasswordVariable) + " or in a file named by --password-file");
    }
    if (name == "help" || name == "version") return usage("--" + std::string(name) + " stands alone");
    const SettingRow* row = settingByOption(name);
    if (row == nullptr) return usage("unknown option --" + std::string(name));
    if (equals != std::string_view::npos) {
      line.given.push_back({row, body.substr(equals + 1)});
    } else if (i + 1 < argc) {
      // The next argument is taken whatever it looks like: "--host --quiet" sets the host to
      // "--quiet".
      line.given.push_back({row, argv[++i]});
    } else {
      return usage("--" + std::string(name) + " needs a value");
    }
  }
  return line;
}

CommandAction commandAction(int argc, const char* const* argv) { return parseCommandLine(argc, argv).action; }
