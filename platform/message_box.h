// A message box for an unattended program: one line "Caption: text" on
// standard error, returning at once.
#pragma once
#include <string_view>

namespace plat {

void messageBox(std::string_view text, std::string_view caption);

// How many boxes were shown: a run that showed one has said why it stopped.
int messageBoxesShown();

}  // namespace plat
