#include "platform/lookup.h"

#include <netdb.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "platform/loop.h"
#include "platform/window.h"

namespace plat {
namespace {

struct LookupTask {
  union {
    uv_getaddrinfo_t byName;
    uv_getnameinfo_t byAddr;
  } req;
  TaskHandle handle = 0;
  Hwnd window = NullWindow;
  std::uint32_t message = 0;
  HostEntry* out = nullptr;
  std::uint32_t address = 0;
};

struct Lookups {
  std::unordered_map<TaskHandle, std::unique_ptr<LookupTask>> running;
  TaskHandle next = 1;
};

Lookups& lookups() {
  static Lookups l;
  return l;
}

LookupTask* startTask(Hwnd window, std::uint32_t message, HostEntry* out) {
  if (!isWindow(window) || out == nullptr) return nullptr;
  Lookups& l = lookups();
  auto task = std::make_unique<LookupTask>();
  task->handle = l.next++;
  if (l.next == 0) l.next = 1;  // 0 means "no task"
  task->window = window;
  task->message = message;
  task->out = out;
  LookupTask* raw = task.get();
  l.running.emplace(raw->handle, std::move(task));
  return raw;
}

void dropTask(TaskHandle handle) { lookups().running.erase(handle); }

void copyName(HostEntry& out, const char* name) {
  std::size_t n = name == nullptr ? 0 : std::min(std::strlen(name), std::size_t{HostNameSize - 1});
  if (n > 0) std::memcpy(out.officialName, name, n);
  out.officialName[n] = '\0';
}

// libuv gives negative codes; the layer's errors are positive.
unsigned lookupError(int status) { return static_cast<unsigned>(-status); }

}  // namespace

const char* lookupErrorText(unsigned error) {
  // Both kinds of number are libuv's codes negated.
  return uv_strerror(-static_cast<int>(error));
}

namespace {

void complete(LookupTask& task, int status) {
  // The receiver is gone: its HostEntry may be too, so it is not touched.
  if (!isWindow(task.window)) return;
  unsigned error = status == 0 ? 0 : lookupError(status);
  postMessage(task.window, task.message, task.handle,
              makeSelectLParam(error == 0 ? sizeof(HostEntry) : 0, error));
}

void onAddrInfo(uv_getaddrinfo_t* req, int status, addrinfo* result) {
  LookupTask& task = *static_cast<LookupTask*>(req->data);
  if (status == 0 && isWindow(task.window)) {
    *task.out = HostEntry{};
    const addrinfo* first = result;
    while (first != nullptr && first->ai_family != AF_INET) first = first->ai_next;
    if (first == nullptr) {
      status = UV_EAI_NODATA;
    } else {
      copyName(*task.out, result->ai_canonname);
      task.out->firstAddress = reinterpret_cast<const sockaddr_in*>(first->ai_addr)->sin_addr.s_addr;
    }
  }
  uv_freeaddrinfo(result);
  complete(task, status);
  dropTask(task.handle);
}

void onNameInfo(uv_getnameinfo_t* req, int status, const char* hostname, const char*) {
  LookupTask& task = *static_cast<LookupTask*>(req->data);
  if (status == 0 && isWindow(task.window)) {
    *task.out = HostEntry{};
    copyName(*task.out, hostname);
    task.out->firstAddress = task.address;
  }
  complete(task, status);
  dropTask(task.handle);
}

}  // namespace

TaskHandle asyncGetHostByName(Hwnd window, std::uint32_t message, const char* name,
                              HostEntry* out) {
  if (name == nullptr) return 0;
  LookupTask* task = startTask(window, message, out);
  if (task == nullptr) return 0;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  task->req.byName.data = task;
  if (uv_getaddrinfo(detail::loop(), &task->req.byName, onAddrInfo, name, nullptr, &hints) != 0) {
    dropTask(task->handle);
    return 0;
  }
  return task->handle;
}

TaskHandle asyncGetHostByAddr(Hwnd window, std::uint32_t message, std::uint32_t addressNetOrder,
                              HostEntry* out) {
  LookupTask* task = startTask(window, message, out);
  if (task == nullptr) return 0;
  task->address = addressNetOrder;
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = addressNetOrder;
  task->req.byAddr.data = task;
  // NI_NAMEREQD: an address without a name is a failure, not its dotted form.
  if (uv_getnameinfo(detail::loop(), &task->req.byAddr, onNameInfo,
                     reinterpret_cast<const sockaddr*>(&at), NI_NAMEREQD) != 0) {
    dropTask(task->handle);
    return 0;
  }
  return task->handle;
}

}  // namespace plat
