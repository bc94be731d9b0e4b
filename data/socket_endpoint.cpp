#include "data/socket_endpoint.h"

#include "output/error_report.h"
#include "platform/socket_notify.h"
#include "platform/window.h"

void SocketEndpoint::attachEndpoint(plat::Hwnd toWindow, plat::Socket socket, std::uint32_t toMessage,
                                    Failure* toFailure) {
  window = toWindow;
  sock = socket;
  message = toMessage;
  failure = toFailure;
}

SocketEndpoint::Io SocketEndpoint::receiveSome(char* into, std::size_t room, std::size_t& got) {
  const Io io = outcome(plat::sockRecv(sock, into, room), "recv", got);
  return io == Io::Moved && got == 0 ? Io::PeerClosed : io;
}

SocketEndpoint::Io SocketEndpoint::sendSome(const char* from, std::size_t length, std::size_t& sent) {
  return outcome(plat::sockSend(sock, from, length), "send", sent);
}

SocketEndpoint::Io SocketEndpoint::outcome(long n, const char* call, std::size_t& moved) {
  moved = 0;
  if (n < 0) {
    const int error = plat::lastError();
    if (error == plat::ErrWouldBlock) return Io::WouldBlock;
    reportSocketError(call, sock, error, failure);
    return Io::Failed;
  }
  progressed = true;
  moved = static_cast<std::size_t>(n);
  return Io::Moved;
}

void SocketEndpoint::post(plat::WParam wParam, plat::LParam lParam) const {
  plat::postMessage(window, message, wParam, lParam);
}
