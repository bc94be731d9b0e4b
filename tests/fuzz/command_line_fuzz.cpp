// The program's arguments, any bytes: joined into the command-line text,
// that text gives an INI path that fits its area or is refused whole, and
// --help or --version is an action only as the only argument, and without
// options the path is the joined text.
//
// Input: the arguments after the program name, separated by NUL bytes (as
// they lie in memory); the whole input is also taken as a command-line text
// of its own, NULs included.
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "fuzz/fuzz_support.h"

namespace {

// An area of exactly IniPathSize bytes on the heap, so ASan sees its end.
struct PathArea {
  char text[IniPathSize];
};

void checkPath(std::string_view commandText) {
  auto area = std::make_unique<PathArea>();
  std::memset(area->text, '#', sizeof area->text);
  const bool ok = iniPathFromCommandLine(commandText, area->text);
  // The rules as the header gives them: an opening quote goes, and with it
  // a closing one; nothing left gives the default name.
  const std::size_t opening = !commandText.empty() && commandText.front() == '"' ? 1 : 0;
  const std::size_t closing = opening == 1 && commandText.size() >= 2 && commandText.back() == '"' ? 1 : 0;
  std::string_view expected = commandText.substr(opening, commandText.size() - opening - closing);
  if (expected.empty()) expected = DefaultIniPath;
  fuzz::check(ok == (expected.size() <= IniPathMaxLength), "refused exactly when too long");
  if (!ok) {
    fuzz::check(area->text[0] == '\0', "a refused path leaves the area empty");
    return;
  }
  // Compared as bytes: a NUL in the text is copied like any other byte.
  fuzz::check(std::memcmp(area->text, expected.data(), expected.size()) == 0, "the path is the text");
  fuzz::check(area->text[expected.size()] == '\0', "the path is terminated after its bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The arguments are copied out, each with its own terminating NUL.
  std::vector<std::string> arguments{"torvane"};
  for (std::size_t start = 0; start <= bytes.size();) {
    std::size_t end = bytes.find('\0', start);
    if (end == std::string_view::npos) end = bytes.size();
    if (size > 0) arguments.emplace_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  const int argc = static_cast<int>(argv.size());

  const std::string joined = joinArguments(argc, argv.data());
  std::size_t expected = 0;
  for (int i = 1; i < argc; ++i) expected += arguments[static_cast<std::size_t>(i)].size() + (i > 1 ? 1 : 0);
  fuzz::check(joined.size() == expected, "arguments joined with single blanks");
  checkPath(joined);
  checkPath(bytes);

  const CommandAction action = commandAction(argc, argv.data());
  if (action == CommandAction::Help) fuzz::check(argc == 2 && arguments[1] == "--help", "--help alone");
  if (action == CommandAction::Version) fuzz::check(argc == 2 && arguments[1] == "--version", "--version alone");
  if (argc == 2 && arguments[1] == "--help") fuzz::check(action == CommandAction::Help, "--help is help");
  bool option = false;
  for (int i = 1; i < argc; ++i) {
    const std::string& word = arguments[static_cast<std::size_t>(i)];
    option = option || (word.size() > 1 && word[0] == '-');
  }
  // Without options the words are the path exactly as they were joined.
  if (!option) fuzz::check(parseCommandLine(argc, argv.data()).pathText == joined, "no option: the joined text");
  if (action == CommandAction::Usage) fuzz::check(option, "the usage only for an option");
  return 0;
}
