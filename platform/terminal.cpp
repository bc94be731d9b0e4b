#include "platform/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/loop.h"

namespace plat {
namespace {

constexpr int StandardError = 2;
// Redraws at most this often, so a fast crawl does not wait on the terminal.
constexpr std::uint64_t RedrawIntervalMs = 50;
constexpr int FallbackColumns = 80;

constexpr std::string_view HideCursor = "\x1b[?25l";
constexpr std::string_view ShowCursor = "\x1b[?25h";
constexpr std::string_view ResetAttributes = "\x1b[0m";
constexpr std::string_view ClearToEnd = "\x1b[J";

struct PanelLabel {
  Hwnd handle = NullWindow;
  int x = 0, y = 0, width = 0;
  std::string text;
};

struct Panel {
  bool open = false;
  bool drawing = false;     // standard error is a terminal: escape sequences allowed
  bool keptOff = false;     // never drawn, terminal or not
  bool everDrawn = false;   // the cursor was hidden and must be shown again
  int drawnRows = 0;        // rows of the panel now on screen, cursor on the last
  bool dirty = false;
  int columns = FallbackColumns;
  std::string title;
  std::vector<PanelLabel> labels;
  uv_timer_t timer = {};
  bool timerReady = false;
  bool exitHookSet = false;
};

Panel& panel() {
  static Panel p;
  return p;
}

// One byte is one column; anything but printable ASCII could move the cursor
// or start an escape sequence, so it is shown as '?'.
char shown(char c) {
  auto b = static_cast<unsigned char>(c);
  return b < 0x20 || b >= 0x7f ? '?' : c;
}

std::string buildRows(const Panel& p, int columns) {
  std::vector<std::string> rows(1);
  for (char c : p.title) rows[0].push_back(shown(c));
  for (const PanelLabel& l : p.labels) {
    std::size_t row = 1 + static_cast<std::size_t>(std::max(0, l.y) / PixelsPerRow);
    std::size_t col = static_cast<std::size_t>(std::max(0, l.x) / PixelsPerColumn);
    std::size_t width = static_cast<std::size_t>(std::max(0, l.width) / PixelsPerColumn);
    if (rows.size() <= row) rows.resize(row + 1);
    std::string& line = rows[row];
    if (line.size() < col + width) line.resize(col + width, ' ');
    // A label shows one line, cut at its right edge; the rest of its width stays blank.
    for (std::size_t i = 0; i < width; ++i)
      line[col + i] = i < l.text.size() ? shown(l.text[i]) : ' ';
  }
  std::string out;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    std::string& line = rows[r];
    if (columns > 0 && line.size() > static_cast<std::size_t>(columns)) line.resize(columns);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (r > 0) out += '\n';
    out += line;
  }
  return out;
}

int terminalColumns() {
  winsize size{};
  if (::ioctl(StandardError, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return FallbackColumns;
}

// Moves to the panel's first row and clears from there down.
std::string erasePanel(Panel& p) {
  std::string s;
  if (p.drawnRows == 0) return s;
  s += '\r';
  if (p.drawnRows > 1) s += "\x1b[" + std::to_string(p.drawnRows - 1) + "A";
  s += ClearToEnd;
  p.drawnRows = 0;
  return s;
}

std::string drawPanel(Panel& p) {
  std::string s;
  if (!p.everDrawn) s += HideCursor;
  p.everDrawn = true;
  std::string rows = buildRows(p, p.columns);
  int count = 1;
  for (char c : rows) {
    if (c == '\n') {
      s += "\r\n";
      ++count;
    } else {
      s += c;
    }
  }
  p.drawnRows = count;
  p.dirty = false;
  return s;
}

void redraw() {
  Panel& p = panel();
  if (!p.open || !p.drawing) return;
  std::string s = erasePanel(p);
  s += drawPanel(p);
  detail::writeAll(StandardError, s);
}

void onRedrawTimer(uv_timer_t*) {
  if (panel().dirty) redraw();
}

void changed() {
  Panel& p = panel();
  if (!p.open || !p.drawing) return;
  p.dirty = true;
  if (!p.timerReady) {
    if (uv_timer_init(detail::loop(), &p.timer) != 0) {
      redraw();
      return;
    }
    // A pending redraw alone must not keep the message loop waiting.
    uv_unref(reinterpret_cast<uv_handle_t*>(&p.timer));
    p.timerReady = true;
  }
  if (!uv_is_active(reinterpret_cast<uv_handle_t*>(&p.timer)))
    uv_timer_start(&p.timer, onRedrawTimer, RedrawIntervalMs, 0);
}

}  // namespace

void keepPanelOff(bool off) { panel().keptOff = off; }

void panelOpen(std::string_view title) {
  Panel& p = panel();
  if (p.open) panelClose();
  p.open = true;
  p.title.assign(title);
  p.labels.clear();
  p.drawing = !p.keptOff && ::isatty(StandardError) == 1;
  if (!p.drawing) return;
  if (!p.exitHookSet) {
    p.exitHookSet = true;
    std::atexit(finishTerminal);
  }
  p.columns = terminalColumns();
  std::string s;
  // A closed panel still on screen keeps its rows; the new one goes below.
  if (p.drawnRows > 0) s += "\r\n";
  p.drawnRows = 0;
  s += drawPanel(p);
  detail::writeAll(StandardError, s);
}

void panelTitle(std::string_view title) {
  Panel& p = panel();
  if (!p.open) return;
  p.title.assign(title);
  changed();
}

void panelLabel(Hwnd label, int x, int y, int width, std::string_view text) {
  Panel& p = panel();
  if (!p.open) return;
  auto it = std::find_if(p.labels.begin(), p.labels.end(),
                         [&](const PanelLabel& l) { return l.handle == label; });
  if (it == p.labels.end()) {
    p.labels.push_back(PanelLabel{label, x, y, width, std::string(text)});
  } else {
    it->text.assign(text);
  }
  changed();
}

void panelClose() {
  Panel& p = panel();
  if (!p.open) return;
  if (p.drawing && p.dirty) redraw();
  if (p.timerReady) uv_timer_stop(&p.timer);
  p.open = false;
}

namespace {

// The length of the UTF-8 character at `at` that a terminal shows as text:
// valid, no overlong form or surrogate, and no C1 control (U+0080 to
// U+009F, which some terminals obey as escapes); 0 for anything else.
std::size_t printableUtf8(std::string_view bytes, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  unsigned lowest = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, lowest = 0xA0;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, lowest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, lowest = 0x10000;
  } else {
    return 0;
  }
  if (at + length > bytes.size()) return 0;
  unsigned code = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::string terminalSafe(std::string_view line) {
  std::string s;
  s.reserve(line.size());
  for (std::size_t i = 0; i < line.size();) {
    const auto b = static_cast<unsigned char>(line[i]);
    if (b >= 0x20 && b < 0x7f) {
      s += line[i++];
    } else if (const std::size_t n = b >= 0x80 ? printableUtf8(line, i) : 0; n > 0) {
      s.append(line.substr(i, n));
      i += n;
    } else {
      s += '?';
      ++i;
    }
  }
  return s;
}

void terminalLines(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    terminalLine(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
}

void terminalLine(std::string_view line) {
  Panel& p = panel();
  std::string s = terminalSafe(line);
  if (p.drawing && p.drawnRows > 0) {
    std::string out = p.open ? erasePanel(p) : "\r\n";
    if (!p.open) p.drawnRows = 0;
    out += s;
    out += "\r\n";
    if (p.open) out += drawPanel(p);
    detail::writeAll(StandardError, out);
    return;
  }
  s += '\n';
  detail::writeAll(StandardError, s);
}

void finishTerminal() {
  Panel& p = panel();
  if (p.open) {
    if (p.drawing) redraw();
    panelClose();
  }
  if (!p.everDrawn) return;
  std::string s(ResetAttributes);
  s += ShowCursor;
  if (p.drawnRows > 0) s += "\r\n";
  p.drawnRows = 0;
  p.everDrawn = false;
  detail::writeAll(StandardError, s);
}

std::string panelText() { return buildRows(panel(), 0); }

}  // namespace plat
