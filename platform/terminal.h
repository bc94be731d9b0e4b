// The live status panel on standard error when it is a terminal: the shown
// window's title and its labels laid out on a character grid. The window
// layer feeds it changes; redraws are coalesced on a timer so the panel never
// slows the program. When standard error is not a terminal nothing is drawn.
#pragma once
#include <string>
#include <string_view>

#include "platform/types.h"

namespace plat {

// Label geometry in pixels maps to the grid at these sizes.
constexpr int PixelsPerColumn = 8;
constexpr int PixelsPerRow = 30;

// Called by the window layer. A panel exists only between panelOpen and
// panelClose, and only when standard error is a terminal and the panel is
// not kept off (--quiet, which leaves standard error to what went wrong).
void keepPanelOff(bool off);
void panelOpen(std::string_view title);
void panelTitle(std::string_view title);
void panelLabel(Hwnd label, int x, int y, int width, std::string_view text);  // add or update
void panelClose();  // draws the final state and leaves it on screen

// Prints one line above the panel (or plainly when there is none) and
// redraws the panel below it, so message-box lines stay readable. The line
// often holds a server's bytes (a path, a reply): control bytes (C0, DEL,
// C1) and bytes that are no valid UTF-8 are shown as '?', so none can move
// the cursor or clear the screen.
void terminalLine(std::string_view line);
// Each line of `text` (ended by LF) as terminalLine prints it.
void terminalLines(std::string_view text);
// `line` as terminalLine shows it.
std::string terminalSafe(std::string_view line);

// Leaves the terminal clean: final panel state, a newline, cursor shown,
// attributes reset. Idempotent; also registered with atexit once a panel has
// been drawn.
void finishTerminal();

// The panel's rows as plain text (title first), cut at the labels' right
// edges, control bytes shown as '?'. What a redraw puts on screen.
std::string panelText();

}  // namespace plat
