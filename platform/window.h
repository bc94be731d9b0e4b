// Windows and the thread's queue: the status panel's window and its labels
// (drawn on the terminal: the title, then the labels), and the queue that
// posted messages and every deferred call wait in, in order.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/types.h"

namespace plat {

using WindowProc = LResult (*)(Hwnd, std::uint32_t message, WParam, LParam);

struct Message {
  Hwnd window = NullWindow;
  std::uint32_t message = WmNull;
  WParam wParam = 0;
  LParam lParam = 0;
};

// Registers a window class; false when the name is empty or taken.
bool registerClass(std::string_view className, WindowProc proc);
// Forgets a class so that its name can be registered again.
bool unregisterClass(std::string_view className);

// Creates a top-level window and delivers WmCreate synchronously. Returns
// NullWindow when the class is unknown or the window was destroyed during its
// own creation.
Hwnd createWindow(std::string_view className, std::string_view title);

// A child label (no window procedure of its own). Geometry in pixels.
Hwnd createLabel(Hwnd parent, std::string_view text, int x, int y, int width, int height);

// Delivers WmDestroy synchronously (children first lose their handles), then
// the window is gone; messages still queued for it are dropped.
bool destroyWindow(Hwnd window);
bool isWindow(Hwnd window);

// WmClose destroys the window; everything else gives 0.
LResult defWindowProc(Hwnd window, std::uint32_t message, WParam wParam, LParam lParam);

// A shown top-level window is drawn as a live panel on the terminal when
// standard error is one: its title, then its labels.
bool showWindow(Hwnd window);

bool setWindowText(Hwnd window, std::string_view text);
// Copies at most size-1 bytes and a NUL; returns the bytes copied.
std::size_t getWindowText(Hwnd window, char* out, std::size_t size);
std::string windowText(Hwnd window);

// Same name gives the same number (>= FirstRegisteredMessage); 0 on failure
// (empty name, or the range is used up).
std::uint32_t registerWindowMessage(std::string_view name);

// Queues a message; false when the window does not exist.
bool postMessage(Hwnd window, std::uint32_t message, WParam wParam, LParam lParam);
// Runs the window procedure at once, nested; 0 when the window does not exist.
LResult sendMessage(Hwnd window, std::uint32_t message, WParam wParam, LParam lParam);
void postQuitMessage(int exitCode);

// Waits for the next message (running the event loop as needed). Queued
// messages come in order; the quit message only once no other is queued.
// 1: a message; 0: the quit message (its code in wParam); -1: nothing is
// queued and nothing can ever arrive (no socket, timer or lookup pending).
int getMessage(Message& out);
LResult dispatchMessage(const Message& message);

// Fetches and dispatches until the quit message; returns its exit code, or
// -1 when getMessage failed.
int runMessageLoop();

// Posts WmTimer (wParam = id) to the window every `milliseconds`.
bool setTimer(Hwnd window, std::uintptr_t id, unsigned milliseconds);
bool killTimer(Hwnd window, std::uintptr_t id);

// A fresh start within one process (tests): destroys every window, empties
// the queue, forgets a pending quit and the registered classes. Registered
// message numbers are kept: the same name keeps its number.
void resetPlatform();

}  // namespace plat
