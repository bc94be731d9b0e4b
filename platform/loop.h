// Internal to platform/: the process's one libuv loop and the small helpers
// every wrapper in this folder shares (EINTR retry, whole writes, owned
// handles that outlive their table entry until libuv has closed them).
#pragma once
#include <uv.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string_view>

namespace plat::detail {

uv_loop_t* loop();

// Hands the sockets' changed watches to the kernel; called before each wait.
void flushSocketWatches();
// While a socket is watched: waits once for the sockets and libuv's own
// events, queues what the sockets tell, and runs libuv when it is due.
// False when no socket is watched; uv_run waits alone then.
bool waitWithSockets();

// Joins the one queue that posted messages also wait in, so that a deferred
// call and a message keep the order in which they were queued.
void queueCall(std::weak_ptr<const void> target, std::function<void()> call);

// Retries a system call interrupted by a signal; -1 with errno otherwise.
template <class Call>
auto retryEintr(Call call) {
  decltype(call()) result;
  do {
    result = call();
  } while (result == -1 && errno == EINTR);
  return result;
}

// Writes every byte or gives up on a real error; stderr output must not be
// cut by a signal or a short write.
void writeAll(int fd, std::string_view bytes);

// uv_close is asynchronous: the object holding the handle must live until
// the close callback, which is where it is freed.
template <class Owner>
void closeOwned(std::unique_ptr<Owner> owner, uv_handle_t* handle) {
  handle->data = owner.release();
  uv_close(handle, [](uv_handle_t* closed) {
    std::unique_ptr<Owner> gone(static_cast<Owner*>(closed->data));
  });
}

}  // namespace plat::detail
