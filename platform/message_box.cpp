#include "platform/message_box.h"

#include <string>

#include "platform/terminal.h"

namespace plat {

namespace {
int shown = 0;
}  // namespace

int messageBoxesShown() { return shown; }

void messageBox(std::string_view text, std::string_view caption) {
  ++shown;
  std::string line;
  line.reserve(caption.size() + 2 + text.size());
  line.append(caption);
  line.append(": ");
  line.append(text);
  terminalLine(line);
}

}  // namespace plat
