// TLS client endpoints on sockets this layer already connected: one context
// per run (how the server's certificate is checked), one endpoint per
// connection, and the control connection's session offered again on every
// data connection, since servers refuse data connections that do not resume it.
#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/types.h"

struct ssl_ctx_st;
struct ssl_st;
struct ssl_session_st;

namespace plat {

// How the server's certificate is accepted.
enum class TlsVerify {
  System = 0,       // the system's authorities, and the host name (or IP literal)
  CaFile = 1,       // only the authority in `caFile`, and the host name
  Fingerprint = 2,  // exactly the certificate whose SHA-256 is `fingerprint`
  Off = 3,          // anything (the caller warns)
};

struct TlsSettings {
  TlsVerify verify = TlsVerify::System;
  std::string caFile;       // CaFile: PEM file of the private authority
  std::string fingerprint;  // Fingerprint: "AA:BB:..." as openssl x509 -fingerprint -sha256 prints it
  bool capAtTls12 = false;  // for servers that cannot resume TLS 1.3 sessions on data connections
};

// What one step of an endpoint came to. WantRead and WantWrite: call the
// same step again once the socket is readable or writable.
enum class TlsResult { Done, WantRead, WantWrite, Closed, Failed };

namespace detail {
struct TlsFree {
  void operator()(ssl_ctx_st* p) const;
  void operator()(ssl_st* p) const;
  void operator()(ssl_session_st* p) const;
};
}  // namespace detail

// A session to resume; shared by copying (each copy holds a reference).
class TlsSession {
 public:
  TlsSession() = default;
  explicit TlsSession(ssl_session_st* adopted) : session_(adopted) {}
  TlsSession(const TlsSession& other);
  TlsSession& operator=(const TlsSession& other);
  TlsSession(TlsSession&&) noexcept = default;
  TlsSession& operator=(TlsSession&&) noexcept = default;
  ~TlsSession() = default;

  explicit operator bool() const { return session_ != nullptr; }
  ssl_session_st* get() const { return session_.get(); }

 private:
  std::unique_ptr<ssl_session_st, detail::TlsFree> session_;
};

// The checks and limits every connection of a run shares.
class TlsContext {
  struct Made {
    explicit Made() = default;
  };

 public:
  explicit TlsContext(Made) {}  // only through create()
  // Fixed in place: the certificate check refers to the pin inside it.
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;
  // Empty on failure, with the reason in `error` (an unreadable CA file, a
  // fingerprint that is not 32 hex pairs).
  static std::unique_ptr<TlsContext> create(const TlsSettings& settings, std::string& error);

  const TlsSettings& settings() const { return settings_; }
  ssl_ctx_st* get() const { return context_.get(); }

  static constexpr std::size_t PinLength = 32;  // SHA-256

 private:
  TlsSettings settings_;
  std::unique_ptr<ssl_ctx_st, detail::TlsFree> context_;
  unsigned char pin_[PinLength] = {};
};

// TLS over one connected, non-blocking socket of socket_notify. Every byte
// goes through sockRecv and sockSend, so notifications are re-enabled as for
// a plain socket; bytes already decrypted are announced as FdRead although
// the socket itself has nothing (see sockBufferedRead).
class TlsEndpoint {
 public:
  // `host`: what the certificate must name and what SNI sends (not for an IP
  // literal, which is checked as an address). `resume`: the session to offer.
  // The context must outlive the endpoint.
  TlsEndpoint(const TlsContext& context, Socket socket, std::string_view host,
              const TlsSession& resume = {});
  ~TlsEndpoint();  // frees the TLS state; the socket stays the caller's
  TlsEndpoint(const TlsEndpoint&) = delete;
  TlsEndpoint& operator=(const TlsEndpoint&) = delete;

  TlsResult handshake();
  // Done with `got` > 0, Closed at the end (see closedCleanly), or a retry.
  TlsResult read(void* buffer, std::size_t length, std::size_t& got);
  // Done with `put` > 0, or a retry with nothing taken.
  TlsResult write(const void* buffer, std::size_t length, std::size_t& put);
  // Sends the close notification; Done without waiting for the peer's.
  TlsResult shutdown();

  // Decrypted bytes waiting for read().
  std::size_t pending() const;
  // The newest session the server gave (TLS 1.3 sends it after the
  // handshake: it arrives with the first read); empty before that.
  TlsSession session() const;
  bool resumed() const;
  // False when the peer ended the connection without a close notification.
  bool closedCleanly() const { return cleanClose_; }
  // The last step failed because the connection ended or broke (a close, a
  // reset), not because of what the peer sent.
  bool peerGone() const { return peerGone_; }
  std::string protocol() const;  // "TLSv1.3"
  // Why the last step failed: "certificate verify failed: self-signed certificate".
  const std::string& error() const { return error_; }
  // The handshake failed because the server's certificate did not pass the
  // check; then peerFingerprint() is its SHA-256 as "AB:CD:...", the form a
  // pin takes ("?" when the server sent none).
  bool certificateRejected() const { return certificateRejected_; }
  const std::string& peerFingerprint() const { return peerFingerprint_; }

  // Internal to the TLS layer's callbacks: the newest session, and the
  // SHA-256 of the certificate a pin was checked against.
  void takeSession(ssl_session_st* session);
  void notePeerFingerprint(std::string text);

 private:
  TlsResult outcome(int result, const char* step);
  void noteBuffered();

  const TlsContext& context_;
  Socket socket_;
  std::unique_ptr<ssl_st, detail::TlsFree> ssl_;
  TlsSession latest_;
  std::string error_;
  std::string peerFingerprint_ = "?";
  bool cleanClose_ = true;
  bool peerGone_ = false;
  bool certificateRejected_ = false;
};

}  // namespace plat
