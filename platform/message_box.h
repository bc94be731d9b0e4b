// A message box for an unattended program: one line "Caption: text" on
// standard error, returning at once.
#pragma once
#include <string>
#include <string_view>

namespace plat {

void messageBox(std::string_view text, std::string_view caption);

// A line "Note: text" (or another caption) on standard error: something the
// user should know that does not stop the run, so it is no box.
void noteLine(std::string_view text, std::string_view caption = "Note");

// --quiet: notes and warnings are dropped, so a complete run says nothing;
// boxes, which say why a run stopped, are still shown.
void quietNotes(bool quiet);

// How many boxes were shown: a run that showed one has said why it stopped.
int messageBoxesShown();
// The first box shown, as its line "Caption: text"; empty when none was.
// The first is the one that said why the run stopped.
const std::string& firstMessageBox();

}  // namespace plat
