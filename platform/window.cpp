#include "platform/window.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/deferred_calls.h"
#include "platform/loop.h"
#include "platform/terminal.h"

namespace plat {
namespace {

struct Window {
  WindowProc proc = nullptr;  // null for labels: they use defWindowProc
  Hwnd parent = NullWindow;
  std::string text;
  int x = 0, y = 0, width = 0, height = 0;
  std::vector<Hwnd> children;
  bool shown = false;
  bool destroying = false;
};

// Held by unique_ptr because libuv keeps the handle's address while the vector of timers grows and
// shrinks; handle.data points back to the Timer.
struct Timer {
  uv_timer_t handle = {};
  Hwnd window = NullWindow;
  std::uintptr_t id = 0;
  bool queued = false;  // a WmTimer for it is waiting: timers coalesce
};

// A posted message, or a deferred call for a target that may have ended.
struct Queued {
  Message message;
  bool isCall = false;
  std::weak_ptr<const void> target;
  std::function<void()> call;
};

struct State {
  std::map<std::string, WindowProc, std::less<>> classes;
  std::unordered_map<Hwnd, std::unique_ptr<Window>> windows;
  Hwnd nextHandle = 1;  // never reused, so a stale handle stays invalid
  Hwnd panelWindow = NullWindow;
  std::deque<Queued> queue;
  std::uint64_t callsRun = 0;
  bool quitPending = false;
  int quitCode = 0;
  std::map<std::string, std::uint32_t, std::less<>> registered;  // lower-cased names
  std::uint32_t nextRegistered = FirstRegisteredMessage;
  std::vector<std::unique_ptr<Timer>> timers;
};

State& state() {
  static State s;
  return s;
}

Window* find(Hwnd h) {
  auto& ws = state().windows;
  auto it = ws.find(h);
  return it == ws.end() ? nullptr : it->second.get();
}

// A label counts through its parent, a top-level window through itself: label 5 with parent 2 is
// on the panel when panelWindow is 2.
bool onPanel(Hwnd h, const Window& w) {
  Hwnd top = w.parent == NullWindow ? h : w.parent;
  return top != NullWindow && top == state().panelWindow;
}

// libuv may still use a handle until its close has completed, so the Timer passes to closeOwned
// instead of being freed here. Erasing invalidates iterators into the timer list.
void removeTimer(std::vector<std::unique_ptr<Timer>>::iterator it) {
  auto& timers = state().timers;
  std::unique_ptr<Timer> owned = std::move(*it);
  timers.erase(it);
  uv_timer_stop(&owned->handle);
  // Taken before the move, so the second argument below does not depend on `owned` still holding
  // the timer.
  Timer* raw = owned.get();
  detail::closeOwned(std::move(owned), reinterpret_cast<uv_handle_t*>(&raw->handle));
}

void killTimersOf(Hwnd window) {
  auto& timers = state().timers;
  for (auto it = timers.begin(); it != timers.end();) {
    if ((*it)->window == window) {
      removeTimer(it);
      // removeTimer invalidated `it`, so the scan starts over.
      it = timers.begin();
    } else {
      ++it;
    }
  }
}

// If the timer expires three times before its message is taken from the queue, one WmTimer waits,
// not three.
void onTimer(uv_timer_t* handle) {
  auto* t = static_cast<Timer*>(handle->data);
  if (t->queued) return;
  if (postMessage(t->window, WmTimer, t->id, 0)) t->queued = true;
}

// Runs as the message leaves the queue, before it is handled, so an expiry during the handler can
// queue the next one. No timer matches if it was killed meanwhile; the message is still delivered
// as long as its window exists.
void timerDelivered(const Message& m) {
  for (auto& t : state().timers)
    if (t->window == m.window && t->id == m.wParam) t->queued = false;
}

std::string lowerCase(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

bool registerClass(std::string_view className, WindowProc proc) {
  if (className.empty() || proc == nullptr) return false;
  // emplace does not replace: a name already registered keeps its procedure and the result is
  // false.
  return state().classes.emplace(std::string(className), proc).second;
}

bool unregisterClass(std::string_view className) {
  auto& classes = state().classes;
  auto it = classes.find(className);
  if (it == classes.end()) return false;
  // Existing windows are unaffected, since createWindow copied the procedure into each.
  classes.erase(it);
  return true;
}

Hwnd createWindow(std::string_view className, std::string_view title) {
  State& s = state();
  auto cls = s.classes.find(className);
  if (cls == s.classes.end()) return NullWindow;
  Hwnd h = s.nextHandle++;
  auto w = std::make_unique<Window>();
  w->proc = cls->second;
  w->text = std::string(title);
  // The window enters the table before WmCreate is sent, so its handler can already use the
  // handle, for instance to add labels or timers.
  s.windows.emplace(h, std::move(w));
  // As on the classic platform, -1 from WmCreate refuses the window.
  LResult r = sendMessage(h, WmCreate, 0, 0);
  // The handler may have destroyed its own window, in which case there is nothing left to undo.
  if (!isWindow(h)) return NullWindow;
  if (r == -1) {
    destroyWindow(h);
    return NullWindow;
  }
  return h;
}

Hwnd createLabel(Hwnd parent, std::string_view text, int x, int y, int width, int height) {
  State& s = state();
  Window* p = find(parent);
  // A parent in the middle of its own destruction takes no more labels.
  if (p == nullptr || p->destroying) return NullWindow;
  Hwnd h = s.nextHandle++;
  auto w = std::make_unique<Window>();
  w->parent = parent;
  w->text = std::string(text);
  w->x = x;
  w->y = y;
  w->width = width;
  w->height = height;
  p->children.push_back(h);
  s.windows.emplace(h, std::move(w));
  if (parent == s.panelWindow) panelLabel(h, x, y, width, text);
  return h;
}

bool destroyWindow(Hwnd window) {
  State& s = state();
  Window* w = find(window);
  if (w == nullptr || w->destroying) return false;
  // Set before WmDestroy, so a handler that calls destroyWindow on the same window gets false
  // instead of endless recursion. The handle stays valid while the handler runs.
  w->destroying = true;
  sendMessage(window, WmDestroy, 0, 0);
  // The handler may have destroyed children; re-read the table afterwards.
  w = find(window);
  if (w == nullptr) return true;
  // Moved out because each child erases itself from its parent's list, which would otherwise
  // change under this loop.
  std::vector<Hwnd> children = std::move(w->children);
  for (Hwnd c : children) destroyWindow(c);
  killTimersOf(window);
  // The panel holds its own copies of the label texts, so its final picture still shows the labels
  // destroyed just above.
  if (window == s.panelWindow) {
    panelClose();
    s.panelWindow = NullWindow;
  }
  w = find(window);
  // A top-level window has parent 0, which find() never resolves because handles start at 1.
  if (Window* p = find(w->parent)) {
    auto& siblings = p->children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), window), siblings.end());
  }
  // Messages still queued for this handle are not removed here; getMessage drops them when it
  // reaches them.
  s.windows.erase(window);
  return true;
}

bool isWindow(Hwnd window) { return find(window) != nullptr; }

LResult defWindowProc(Hwnd window, std::uint32_t message, WParam, LParam) {
  if (message == WmClose) destroyWindow(window);
  return 0;
}

bool showWindow(Hwnd window) {
  State& s = state();
  Window* w = find(window);
  if (w == nullptr) return false;
  bool wasShown = w->shown;
  w->shown = true;
  // Labels have no panel of their own, and showing the current panel window again must not reopen
  // it.
  if (w->parent != NullWindow || window == s.panelWindow) return wasShown;
  if (s.panelWindow != NullWindow) panelClose();
  s.panelWindow = window;
  panelOpen(w->text);
  // Labels made before the window was shown are handed over now; later ones reach the panel from
  // createLabel.
  for (Hwnd c : w->children) {
    const Window* label = find(c);
    if (label != nullptr) panelLabel(c, label->x, label->y, label->width, label->text);
  }
  return wasShown;
}

bool setWindowText(Hwnd window, std::string_view text) {
  Window* w = find(window);
  if (w == nullptr) return false;
  w->text.assign(text);
  if (onPanel(window, *w)) {
    if (w->parent == NullWindow)
      panelTitle(text);
    else
      panelLabel(window, w->x, w->y, w->width, text);
  }
  return true;
}

std::size_t getWindowText(Hwnd window, char* out, std::size_t size) {
  if (out == nullptr || size == 0) return 0;
  const Window* w = find(window);
  // `size` includes the terminator: "status" into 5 bytes copies min(6, 4) = 4 and gives "stat".
  // An unknown window gives an empty string and 0.
  std::size_t n = w == nullptr ? 0 : std::min(w->text.size(), size - 1);
  if (n > 0) std::memcpy(out, w->text.data(), n);
  out[n] = '\0';
  return n;
}

std::string windowText(Hwnd window) {
  const Window* w = find(window);
  return w == nullptr ? std::string() : w->text;
}

// Names differing only in ASCII case share one number. 0 means an empty name or that the range up
// to LastRegisteredMessage is used up.
std::uint32_t registerWindowMessage(std::string_view name) {
  State& s = state();
  if (name.empty()) return 0;
  std::string key = lowerCase(name);
  auto it = s.registered.find(key);
  if (it != s.registered.end()) return it->second;
  if (s.nextRegistered > LastRegisteredMessage) return 0;
  std::uint32_t number = s.nextRegistered++;
  s.registered.emplace(std::move(key), number);
  return number;
}

bool postMessage(Hwnd window, std::uint32_t message, WParam wParam, LParam lParam) {
  if (!isWindow(window)) return false;
  state().queue.push_back(Queued{Message{window, message, wParam, lParam}});
  return true;
}

std::uint64_t deferredCallsRun() { return state().callsRun; }

namespace detail {

void queueCall(std::weak_ptr<const void> target, std::function<void()> call) {
  Queued q;
  q.isCall = true;
  q.target = std::move(target);
  q.call = std::move(call);
  state().queue.push_back(std::move(q));
}

}  // namespace detail

// Runs the procedure before returning, ahead of anything queued. A handle that no longer exists
// yields 0.
LResult sendMessage(Hwnd window, std::uint32_t message, WParam wParam, LParam lParam) {
  const Window* w = find(window);
  if (w == nullptr) return 0;
  // Copy what is needed: the procedure may destroy this very window.
  WindowProc proc = w->proc;
  if (proc == nullptr) return defWindowProc(window, message, wParam, lParam);
  return proc(window, message, wParam, lParam);
}

// Kept as a flag and not queued, so messages already posted are handled first. A second call
// before delivery replaces the exit code.
void postQuitMessage(int exitCode) {
  state().quitPending = true;
  state().quitCode = exitCode;
}

int getMessage(Message& out) {
  State& s = state();
  for (;;) {
    while (!s.queue.empty()) {
      Queued q = std::move(s.queue.front());
      s.queue.pop_front();
      if (q.isCall) {
        // A loop that is to end runs nothing more; an ended target takes none.
        if (!s.quitPending && !q.target.expired()) {
          ++s.callsRun;
          q.call();
        }
        continue;
      }
      const Message m = q.message;
      if (m.message == WmTimer) timerDelivered(m);
      if (!isWindow(m.window)) continue;  // its window is gone: never handled
      out = m;
      return 1;
    }
    // The quit message comes when nothing else is queued.
    if (s.quitPending) {
      s.quitPending = false;
      out = Message{NullWindow, WmQuit, static_cast<WParam>(s.quitCode), 0};
      return 0;
    }
    detail::flushSocketWatches();
    if (detail::waitWithSockets()) continue;
    if (!uv_loop_alive(detail::loop())) return -1;  // nothing can ever arrive
    uv_run(detail::loop(), UV_RUN_ONCE);
  }
}

LResult dispatchMessage(const Message& message) {
  return sendMessage(message.window, message.message, message.wParam, message.lParam);
}

int runMessageLoop() {
  Message m;
  int r;
  while ((r = getMessage(m)) == 1) dispatchMessage(m);
  // -1 means the loop ran dry without a quit message; otherwise this is the code given to
  // postQuitMessage.
  return r == 0 ? static_cast<int>(m.wParam) : -1;
}

// Setting an existing id again restarts that timer with the new period instead of adding a second
// one.
bool setTimer(Hwnd window, std::uintptr_t id, unsigned milliseconds) {
  if (!isWindow(window)) return false;
  auto& timers = state().timers;
  auto it = std::find_if(timers.begin(), timers.end(),
                         [&](const auto& t) { return t->window == window && t->id == id; });
  Timer* t;
  if (it != timers.end()) {
    t = it->get();
  } else {
    auto made = std::make_unique<Timer>();
    t = made.get();
    // The timer joins the list only after this succeeds, since removeTimer would otherwise close a
    // handle libuv never initialised.
    if (uv_timer_init(detail::loop(), &t->handle) != 0) return false;
    t->handle.data = t;
    t->window = window;
    t->id = id;
    timers.push_back(std::move(made));
  }
  // libuv takes a repeat of 0 as a one-shot timer, so 0 milliseconds becomes 1 to keep it
  // repeating.
  std::uint64_t period = std::max(1u, milliseconds);
  uv_timer_start(&t->handle, onTimer, period, period);
  return true;
}

bool killTimer(Hwnd window, std::uintptr_t id) {
  auto& timers = state().timers;
  auto it = std::find_if(timers.begin(), timers.end(),
                         [&](const auto& t) { return t->window == window && t->id == id; });
  if (it == timers.end()) return false;
  removeTimer(it);
  return true;
}

void resetPlatform() {
  State& s = state();
  // Handles are collected first because destroyWindow erases from the table being walked. Labels
  // go with their parents.
  std::vector<Hwnd> tops;
  for (auto& [h, w] : s.windows)
    if (w->parent == NullWindow) tops.push_back(h);
  for (Hwnd h : tops) destroyWindow(h);
  s.windows.clear();
  s.queue.clear();
  s.quitPending = false;
  s.quitCode = 0;
  // Registered message numbers and the handle counter are kept, so handles from before the reset
  // do not come to name new windows.
  s.classes.clear();
}

}  // namespace plat
