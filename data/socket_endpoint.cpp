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
  got = 0;
  const long n = plat::sockRecv(sock, into, room);
  if (n < 0) {
    const int error = plat::lastError();
    if (error == plat::ErrWouldBlock) return Io::WouldBlock;
    reportSocketError("recv", sock, error, failure);
    return Io::Failed;
  }
  progressed = true;
  got = static_cast<std::size_t>(n);
  return n == 0 ? Io::PeerClosed : Io::Moved;
}

SocketEndpoint::Io SocketEndpoint::sendSome(const char* from, std::size_t length, std::size_t& sent) {
  sent = 0;
  const long n = plat::sockSend(sock, from, length);
  if (n < 0) {
    const int error = plat::lastError();
    if (error == plat::ErrWouldBlock) return Io::WouldBlock;
    reportSocketError("send", sock, error, failure);
    return Io::Failed;
  }
  progressed = true;
  sent = static_cast<std::size_t>(n);
  return Io::Moved;
}

void SocketEndpoint::post(plat::WParam wParam, plat::LParam lParam) const {
  plat::postMessage(window, message, wParam, lParam);
}
