// The fuzz targets' shared fixtures. Everything here lives for the whole
// process: libFuzzer runs millions of inputs in it, so per-input setup must
// be cheap and must leave nothing behind.
#include "fuzz/fuzz_support.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sanitizer/common_interface_defs.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "app/layer_options.h"
#include "app/settings.h"

namespace fuzz {
namespace {

// A trace file this small is removed and started again within a few inputs.
constexpr long TraceLimitBytes = 16384;
// Each message handled may post more; a chain longer than this is a loop.
constexpr int MaxDrainRounds = 64;

class ScratchDir {
 public:
  ScratchDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/torvane-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) fail("mkdtemp for the scratch folder");
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

void fail(const char* what) {
  // Through the sanitizers' report channel: it stays open when libFuzzer
  // closes standard error (-close_fd_mask=2) to silence the units' messages.
  const std::string text = std::string("fuzz contract broken: ") + what;
  __sanitizer_report_error_summary(text.c_str());
  std::abort();
}

const std::string& scratchDir() {
  static const ScratchDir dir;
  return dir.path();
}

void resetConfig(int traceFlags) {
  Config = Settings{};
  Config.trace = traceFlags;
  Config.traceLimit = TraceLimitBytes;
  std::snprintf(Config.tracePath, sizeof Config.tracePath, "%s/trace.log", scratchDir().c_str());
  configureTrace(traceSettingsFrom(Config));
}

plat::Hwnd windowOf(const char* className, plat::WindowProc proc) {
  static std::map<std::string, plat::Hwnd, std::less<>> windows;
  auto it = windows.find(className);
  if (it != windows.end()) return it->second;
  check(plat::registerClass(className, proc), "registerClass");
  const plat::Hwnd window = plat::createWindow(className, className);
  check(window != plat::NullWindow, "createWindow");
  windows.emplace(className, window);
  return window;
}

void drainQueue(plat::Hwnd window) {
  static const std::uint32_t marker = plat::registerWindowMessage("torvane-fuzz-drain-marker");
  // A handled message or call may queue another behind the marker (the data
  // close tells the client); rounds go on until one finds nothing before it.
  for (int round = 0; round < MaxDrainRounds; ++round) {
    check(plat::postMessage(window, marker, 0, 0), "postMessage of the marker");
    const std::uint64_t callsBefore = plat::deferredCallsRun();
    bool handled = false;
    plat::Message m;
    for (;;) {
      if (plat::getMessage(m) != 1) fail("the queue ended before its marker");
      if (m.window == window && m.message == marker) break;
      plat::dispatchMessage(m);
      handled = true;
    }
    if (!handled && plat::deferredCallsRun() == callsBefore) return;
  }
  fail("messages keep coming: the queue never empties");
}

SocketPair::SocketPair() {
  int ends[2];
  check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0, "socketpair");
  near_.reset(ends[0]);
  far_.reset(ends[1]);
  for (int fd : ends) check(::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) == 0, "O_NONBLOCK");
}

std::size_t SocketPair::send(std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::send(far_.get(), bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // full: the rest of this piece is what the server lost
    written += static_cast<std::size_t>(n);
  }
  return written;
}

std::size_t SocketPair::unread() const {
  int count = 0;
  check(::ioctl(near_.get(), FIONREAD, &count) == 0 && count >= 0, "FIONREAD");
  return static_cast<std::size_t>(count);
}

}  // namespace fuzz
