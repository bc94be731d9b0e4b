// Non-blocking TCP sockets that report readiness to their owner's handler.
// A notification is posted once and re-enabled only by the call that
// consumes it: recv for FdRead, a send that would block for FdWrite, accept
// for FdAccept. FdClose comes once, and only after every byte that arrived
// before the close has been read; a reset gives FdClose with its errno.
#pragma once
#include <cerrno>
#include <cstddef>

#include "platform/deferred_calls.h"
#include "platform/net_address.h"
#include "platform/types.h"

namespace plat {

constexpr int ErrWouldBlock = EWOULDBLOCK;
constexpr int ErrAddrInUse = EADDRINUSE;

// The error number of the last failed call of this layer on this thread.
int lastError();
void setLastError(int error);

Socket openStreamSocket();  // socket(AF_INET, SOCK_STREAM, 0)
// For either family: the one of the address it is to connect to or listen on.
Socket openStreamSocket(bool ipv6);

// What a watched socket tells its owner, each as a deferred call (see
// deferred_calls.h), so a handler is never re-entered by the call that made
// the event (a recv, a send, an accept).
class SocketHandler {
 public:
  virtual void socketReadable(Socket s) = 0;
  // After a connect, or a send that would have blocked.
  virtual void socketWritable(Socket s) = 0;
  virtual void socketAccepted(Socket listener) = 0;  // a connection waits to be accepted
  // A non-blocking connect has ended: 0, or the system's error number.
  virtual void socketConnected(Socket s, int error) = 0;
  // The end: 0 for the peer's orderly close, or the system's error number.
  virtual void socketClosed(Socket s, int error) = 0;

 protected:
  ~SocketHandler() = default;
};

// Makes the socket non-blocking and asks for `mask` (Fd* bits) for
// `handler`, while `owner` has not ended. 0 or SocketError.
int watchSocket(Socket s, SocketHandler& handler, const CallTarget& owner, long mask);
// Stops all notifications of the socket.
int unwatchSocket(Socket s);


// Each returns SocketError and sets lastError() on failure. A connect still
// in progress fails with ErrWouldBlock; its outcome comes as FdConnect.
int sockConnect(Socket s, const NetAddress& to);
int sockBind(Socket s, const NetAddress& at);
int sockListen(Socket s, int backlog);
// The accepted socket starts with the listener's selection until it is
// selected itself.
Socket sockAccept(Socket listener, NetAddress* peer);
long sockRecv(Socket s, void* buffer, std::size_t length);
long sockSend(Socket s, const void* buffer, std::size_t length);
// For a layer that reads the socket through sockRecv and keeps bytes of its
// own (TLS records already decrypted): call after each of its reads. It
// re-enables FdRead as sockRecv does, and while `stillWaiting` posts FdRead
// at once, although the socket itself may have nothing; FdClose then waits
// until a later call says nothing is left.
void sockBufferedRead(Socket s, bool stillWaiting);
int sockSetOption(Socket s, int level, int name, const void* value, unsigned length);
int sockName(Socket s, NetAddress& out);
int sockPeerName(Socket s, NetAddress& out);
// Urgent data arrives in line with the rest, as ordinary bytes.
int setOobInline(Socket s);
// A listener whose connections are each closed with a reset and take urgent
// data in line: every connection it accepts has both options from the
// start, which saves two system calls per connection.
int setAcceptedOptions(Socket listener);
// A server that writes a reply in small pieces with Nagle's algorithm on
// sends the second piece only once the first is acknowledged, and Linux
// delays that acknowledgement by some 40 ms: about that much per directory.
// From here on every sockRecv that gets bytes has quick acknowledgements
// asked for again (TCP_QUICKACK, which the kernel clears as it goes) before
// the loop next waits, which acknowledges what has come; a send before then
// carries the acknowledgement itself, and nothing is asked. What is sent
// goes out without waiting (TCP_NODELAY). Where the system has no quick
// acknowledgements nothing changes. For a socket the layer has selected
// already; a failure is of no consequence to the caller.
void setPromptAcks(Socket s);
// A connection waits at the listener, to be accepted. Cheaper than an
// accept that finds none: that one makes and frees a socket in the kernel.
bool connectionWaiting(Socket listener);

// Stops notifications and closes the descriptor.
int closeSocket(Socket s);
// Closes with a reset instead of waiting for unsent data (linger on, time
// 0), so a finished or refused connection leaves nothing behind; a failure
// is of no consequence to the caller.
void closeAbortively(Socket s);
// The same for a socket accepted from a listener set up by
// setAcceptedOptions: its linger is set already.
void closeAcceptedAbortively(Socket s);

}  // namespace plat
