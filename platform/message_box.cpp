#include "platform/message_box.h"

#include <string>

#include "platform/terminal.h"

namespace plat {

void messageBox(std::string_view text, std::string_view caption) {
  std::string line;
  line.reserve(caption.size() + 2 + text.size());
  line.append(caption);
  line.append(": ");
  line.append(text);
  terminalLine(line);
}

}  // namespace plat
