#include "platform/message_box.h"

#include <string>

#include "platform/terminal.h"

namespace plat {

namespace {
int shown = 0;
bool quiet = false;
// Built on first use, so it is ready even before this file's own statics.
std::string& first() {
  static std::string line;
  return line;
}
}  // namespace

int messageBoxesShown() { return shown; }
const std::string& firstMessageBox() { return first(); }

void messageBox(std::string_view text, std::string_view caption) {
  ++shown;
  std::string line;
  line.reserve(caption.size() + 2 + text.size());
  line.append(caption);
  line.append(": ");
  line.append(text);
  if (shown == 1) first() = line;
  terminalLine(line);
}

void quietNotes(bool on) { quiet = on; }

void noteLine(std::string_view text, std::string_view caption) {
  if (quiet) return;
  std::string line(caption);
  line.append(": ");
  line.append(text);
  terminalLine(line);
}

}  // namespace plat
