// The buffered end of one connection that the readers and the sender share:
// the socket, the session its events go to, where a failure is recorded, and
// whether bytes moved since the session last looked. Here, not in ftp/,
// because the data line reader is one of them.
#pragma once
#include <cstddef>
#include <cstdint>

#include "data/session_events.h"
#include "output/failure.h"
#include "platform/deferred_calls.h"
#include "platform/tls.h"
#include "platform/types.h"

class SocketEndpoint {
 public:
  enum class Io { Moved, WouldBlock, PeerClosed, Failed };

  // `owner` is the session's lifetime: what is told after it ended is dropped.
  void attachEndpoint(SessionEvents* events, const plat::CallTarget* owner, plat::Socket socket, Failure* failure);

  // One receive or send. A failure other than a busy socket has been told
  // ("[%.4hx] Error(recv): %d") and recorded when it returns Failed.
  Io receiveSome(char* into, std::size_t room, std::size_t& got);
  Io sendSome(const char* from, std::size_t length, std::size_t& sent);
  // Tells the session, as a deferred call (see SessionEvents).
  void tellReply(int code) const;
  void tellCommandSent() const;
  void tellControlClosed() const;

  plat::Socket sock = plat::InvalidSocket;
  SessionEvents* events = nullptr;
  const plat::CallTarget* owner = nullptr;
  Failure* failure = nullptr;
  bool progressed = false;  // bytes moved since the session last looked
  // Set once the connection's TLS handshake is done: every byte goes
  // through it from then on. Not owned.
  plat::TlsEndpoint* tls = nullptr;

 private:
  // What one call's result `n` means; a real error is told here.
  Io outcome(long n, const char* call, std::size_t& moved);
  Io tlsOutcome(plat::TlsResult result, const char* call, std::size_t& moved);
};
