#include "platform/lookup.h"

#include <netdb.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "platform/deferred_calls.h"
#include "platform/loop.h"

namespace plat {
namespace {

struct LookupTask {
  union {
    uv_getaddrinfo_t byName;
    uv_getnameinfo_t byAddr;
  } req;
  TaskHandle handle = 0;
  // The handler told, while its owner lives.
  LookupHandler* handler = nullptr;
  std::weak_ptr<const void> owner;
  bool receiverAlive() const { return !owner.expired(); }
  HostEntry* out = nullptr;
  NetAddress address;
};

struct Lookups {
  std::unordered_map<TaskHandle, std::unique_ptr<LookupTask>> running;
  TaskHandle next = 1;
};

Lookups& lookups() {
  static Lookups l;
  return l;
}

// Where a lookup's answer goes.
struct Receiver {
  LookupHandler* handler = nullptr;
  const CallTarget* owner = nullptr;
};

LookupTask* startTask(const Receiver& to, HostEntry* out) {
  if (to.owner == nullptr || to.owner->ended() || out == nullptr) return nullptr;
  Lookups& l = lookups();
  auto task = std::make_unique<LookupTask>();
  task->handle = l.next++;
  if (l.next == 0) l.next = 1;  // 0 means "no task"
  task->handler = to.handler;
  task->owner = to.owner->lifetime();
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
  if (!task.receiverAlive()) return;
  const unsigned error = status == 0 ? 0 : lookupError(status);
  LookupHandler* h = task.handler;
  const TaskHandle handle = task.handle;
  detail::queueCall(task.owner, [h, handle, error] { h->lookupDone(handle, error); });
}

void onAddrInfo(uv_getaddrinfo_t* req, int status, addrinfo* result) {
  LookupTask& task = *static_cast<LookupTask*>(req->data);
  if (status == 0 && task.receiverAlive()) {
    *task.out = HostEntry{};
    HostEntry& out = *task.out;
    for (const addrinfo* a = result; a != nullptr; a = a->ai_next) {
      if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
      if (a->ai_addrlen > NetAddress::Capacity) continue;
      NetAddress found;
      std::memcpy(found.rawForWriting(), a->ai_addr, a->ai_addrlen);
      found.setRawLength(a->ai_addrlen);
      found = found.withPort(0);
      if (out.firstAddress == 0 && found.isIpv4()) out.firstAddress = found.ipv4NetOrder();
      const bool known = std::any_of(out.addresses, out.addresses + out.addressCount,
                                     [&](const NetAddress& k) { return k.sameHost(found); });
      if (!known && out.addressCount < MaxHostAddresses) out.addresses[out.addressCount++] = found;
    }
    if (out.addressCount == 0) {
      status = UV_EAI_NODATA;
    } else {
      copyName(out, result->ai_canonname);
    }
  }
  uv_freeaddrinfo(result);
  complete(task, status);
  dropTask(task.handle);
}

void onNameInfo(uv_getnameinfo_t* req, int status, const char* hostname, const char*) {
  LookupTask& task = *static_cast<LookupTask*>(req->data);
  if (status == 0 && task.receiverAlive()) {
    *task.out = HostEntry{};
    copyName(*task.out, hostname);
    task.out->firstAddress = task.address.ipv4NetOrder();
    task.out->addresses[0] = task.address;
    task.out->addressCount = 1;
  }
  complete(task, status);
  dropTask(task.handle);
}

}  // namespace

namespace {

TaskHandle byName(const Receiver& to, const char* name, HostEntry* out) {
  if (name == nullptr) return 0;
  LookupTask* task = startTask(to, out);
  if (task == nullptr) return 0;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  task->req.byName.data = task;
  if (uv_getaddrinfo(detail::loop(), &task->req.byName, onAddrInfo, name, nullptr, &hints) != 0) {
    dropTask(task->handle);
    return 0;
  }
  return task->handle;
}

TaskHandle byAddr(const Receiver& to, const NetAddress& address, HostEntry* out) {
  LookupTask* task = startTask(to, out);
  if (task == nullptr) return 0;
  task->address = address.withPort(0);
  task->req.byAddr.data = task;
  // NI_NAMEREQD: an address without a name is a failure, not its text form.
  if (uv_getnameinfo(detail::loop(), &task->req.byAddr, onNameInfo, task->address.raw(), NI_NAMEREQD) != 0) {
    dropTask(task->handle);
    return 0;
  }
  return task->handle;
}

}  // namespace

TaskHandle lookUpName(LookupHandler& handler, const CallTarget& owner, const char* name, HostEntry* out) {
  return byName(Receiver{&handler, &owner}, name, out);
}

TaskHandle lookUpAddress(LookupHandler& handler, const CallTarget& owner, const NetAddress& address,
                         HostEntry* out) {
  return byAddr(Receiver{&handler, &owner}, address, out);
}

}  // namespace plat
