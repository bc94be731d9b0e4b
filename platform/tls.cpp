#include "platform/tls.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform/socket_notify.h"

namespace plat {

namespace detail {
// Defined here because the header only forward-declares the OpenSSL types. Each call drops one
// reference, so an object that OpenSSL still holds elsewhere lives on.
void TlsFree::operator()(ssl_ctx_st* p) const { SSL_CTX_free(p); }
void TlsFree::operator()(ssl_st* p) const { SSL_free(p); }
void TlsFree::operator()(ssl_session_st* p) const { SSL_SESSION_free(p); }
}  // namespace detail

namespace {

constexpr std::size_t ErrorTextLength = 256;

// The BIO hands every byte to sockRecv and sockSend, so that the notification
// layer sees each read and each blocked write as it does for a plain socket.
int bioWrite(BIO* bio, const char* data, int length) {
  // OpenSSL reads the retry flags after every call. One left from an earlier blocked write would
  // make a real failure look like a retry.
  BIO_clear_retry_flags(bio);
  const long n = sockSend(static_cast<Socket>(BIO_get_fd(bio, nullptr)), data, static_cast<std::size_t>(length));
  if (n >= 0) return static_cast<int>(n);
  if (lastError() == ErrWouldBlock) BIO_set_retry_write(bio);
  return -1;
}

// Mirrors bioWrite. A result of 0 is the end of the stream and carries no retry flag, so outcome()
// sees a closed connection and not WantRead.
int bioRead(BIO* bio, char* data, int length) {
  BIO_clear_retry_flags(bio);
  const long n = sockRecv(static_cast<Socket>(BIO_get_fd(bio, nullptr)), data, static_cast<std::size_t>(length));
  if (n >= 0) return static_cast<int>(n);
  if (lastError() == ErrWouldBlock) BIO_set_retry_read(bio);
  return -1;
}

// The descriptor is kept in the BIO's data pointer itself, so there is nothing to allocate or
// free. The close flag passed in `number` is ignored: this BIO does not close the socket.
long bioControl(BIO* bio, int command, long number, void* pointer) {
  switch (command) {
    case BIO_C_SET_FD:
      BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(*static_cast<int*>(pointer))));
      // OpenSSL refuses to read or write through a BIO that is not marked initialised.
      BIO_set_init(bio, 1);
      (void)number;
      return 1;
    case BIO_C_GET_FD:
      return static_cast<long>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
    // Nothing is buffered here, but the flush must report success: OpenSSL flushes during the
    // handshake and takes 0 for a failure.
    case BIO_CTRL_FLUSH:
      return 1;
    default:
      return 0;
  }
}

struct MethodFree {
  void operator()(BIO_METHOD* p) const { BIO_meth_free(p); }
};

// Made once and never changed after: every endpoint's BIO shares it.
const BIO_METHOD* socketMethod() {
  // Built on first use. If OpenSSL cannot make the method this is null, BIO_new then fails, and
  // the endpoint's constructor reports it.
  static const std::unique_ptr<BIO_METHOD, MethodFree> method = [] {
    std::unique_ptr<BIO_METHOD, MethodFree> m(
        BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "torvane socket"));
    if (m) {
      BIO_meth_set_write(m.get(), bioWrite);
      BIO_meth_set_read(m.get(), bioRead);
      BIO_meth_set_ctrl(m.get(), bioControl);
    }
    return m;
  }();
  return method.get();
}

// Bytes 0xAB, 0x01 become "AB:01". The longest piece is a colon, two digits and the terminator,
// which fills `pair` exactly.
std::string hexPairs(const unsigned char* bytes, std::size_t length) {
  std::string out;
  char pair[4];
  for (std::size_t i = 0; i < length; ++i) {
    std::snprintf(pair, sizeof pair, i == 0 ? "%02X" : ":%02X", bytes[i]);
    out += pair;
  }
  return out;
}

// The certificate's SHA-256 as hex pairs; empty when there is none.
std::string fingerprintOf(const X509* certificate) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  if (certificate == nullptr || X509_digest(certificate, EVP_sha256(), digest, &length) != 1) return {};
  return hexPairs(digest, length);
}

// "AA:BB:..." (any case, colons optional) into 32 bytes.
bool parseFingerprint(std::string_view text, unsigned char* out) {
  // `high` is the first digit of an unfinished pair, or -1 between pairs. For "aB" it becomes 10,
  // then 10 * 16 + 11 = 171 (0xAB) is stored. A colon inside a pair, a lone last digit or any
  // count but 32 pairs is refused; `out` may be partly written by then.
  std::size_t count = 0;
  int high = -1;
  for (char c : text) {
    if (c == ':') {
      if (high >= 0) return false;
      continue;
    }
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    const int value = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
    if (high < 0) {
      high = value;
      continue;
    }
    // Tested before the store, so a 33rd pair cannot write past the pin.
    if (count == TlsContext::PinLength) return false;
    out[count++] = static_cast<unsigned char>(high * 16 + value);
    high = -1;
  }
  return high < 0 && count == TlsContext::PinLength;
}

// The oldest queued OpenSSL error as its reason text; the queue is emptied.
std::string queuedError() {
  const unsigned long code = ERR_peek_error();
  std::string text;
  if (code != 0) {
    const char* reason = ERR_reason_error_string(code);
    // For a system error the reason number is an errno value, so the text comes from strerror. The
    // result is empty when nothing was queued, which outcome() relies on to pick its fallback
    // text.
    if (ERR_SYSTEM_ERROR(code)) {
      text = std::strerror(static_cast<int>(ERR_GET_REASON(code)));
    } else if (reason != nullptr) {
      text = reason;
    } else {
      char buffer[ErrorTextLength];
      ERR_error_string_n(code, buffer, sizeof buffer);
      text = buffer;
    }
  }
  ERR_clear_error();
  return text;
}

bool isIpLiteral(std::string_view host) {
  // inet_pton needs a terminated string, which a string_view does not promise. The buffer has the
  // size of an IPv6 address, so it holds either kind; only the success of the parse matters.
  const std::string copy(host);
  unsigned char address[sizeof(in6_addr)];
  return ::inet_pton(AF_INET, copy.c_str(), address) == 1 || ::inet_pton(AF_INET6, copy.c_str(), address) == 1;
}

TlsEndpoint* endpointOf(SSL* ssl) { return static_cast<TlsEndpoint*>(SSL_get_app_data(ssl)); }

// Returning 1 keeps the session's reference on this side, 0 leaves it with OpenSSL. The endpoint
// is null once its destructor has cleared the app data.
int onNewSession(SSL* ssl, SSL_SESSION* session) {
  if (TlsEndpoint* endpoint = endpointOf(ssl)) {
    endpoint->takeSession(session);
    return 1;  // the reference is the endpoint's now
  }
  return 0;
}

// Against authorities: their verdict stands; the leaf's SHA-256 is kept so
// that a refusal can say which certificate it was, and how to pin it.
int verifyNoting(int ok, X509_STORE_CTX* store) {
  SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  TlsEndpoint* endpoint = ssl != nullptr ? endpointOf(ssl) : nullptr;
  if (endpoint == nullptr) return ok;
  if (std::string pairs = fingerprintOf(X509_STORE_CTX_get0_cert(store)); !pairs.empty()) {
    endpoint->notePeerFingerprint(std::move(pairs));
  }
  return ok;
}

// Pinned: the leaf must be exactly the pinned certificate; what signed it,
// its names and dates do not matter.
int verifyPinned(int, X509_STORE_CTX* store) {
  // OpenSSL calls this for certificates further up the chain too. They are waved through, because
  // the decision falls at depth 0, the leaf.
  if (X509_STORE_CTX_get_error_depth(store) != 0) return 1;
  SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  const SSL_CTX* context = SSL_get_SSL_CTX(ssl);
  const auto* pin = static_cast<const unsigned char*>(SSL_CTX_get_app_data(context));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  X509* leaf = X509_STORE_CTX_get_current_cert(store);
  const bool digested = leaf != nullptr && X509_digest(leaf, EVP_sha256(), digest, &length) == 1;
  // Noted before the comparison, so that outcome() can name the certificate actually received when
  // the pin does not match.
  if (TlsEndpoint* endpoint = endpointOf(ssl); endpoint != nullptr && digested)
    endpoint->notePeerFingerprint(hexPairs(digest, length));
  if (!digested || length != TlsContext::PinLength || std::memcmp(digest, pin, length) != 0) {
    X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
    return 0;
  }
  // Overwrites whatever OpenSSL's own chain check found, such as an unknown issuer, so the stored
  // verify result agrees with the pin.
  X509_STORE_CTX_set_error(store, X509_V_OK);
  return 1;
}

}  // namespace

// ----------------------------------------------------------------- TlsSession

TlsSession::TlsSession(const TlsSession& other) { *this = other; }

// Each object owns one reference. The count is raised before reset() hands the pointer over, since
// the unique_ptr will drop a reference of its own later.
TlsSession& TlsSession::operator=(const TlsSession& other) {
  if (this == &other) return *this;
  if (other.session_ != nullptr) SSL_SESSION_up_ref(other.session_.get());
  session_.reset(other.session_.get());
  return *this;
}

// ----------------------------------------------------------------- TlsContext

std::unique_ptr<TlsContext> TlsContext::create(const TlsSettings& settings, std::string& error) {
  auto made = std::make_unique<TlsContext>(Made{});
  made->settings_ = settings;
  made->context_.reset(SSL_CTX_new(TLS_client_method()));
  SSL_CTX* context = made->context_.get();
  if (context == nullptr) {
    error = "cannot set up TLS: " + queuedError();
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  if (settings.capAtTls12) SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION);
  // Sessions are kept by the endpoints, handed over by this callback.
  SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(context, onNewSession);
  SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  switch (settings.verify) {
    case TlsVerify::System:
      if (SSL_CTX_set_default_verify_paths(context) != 1) {
        error = "cannot load the system's certificate authorities: " + queuedError();
        return nullptr;
      }
      SSL_CTX_set_verify(context, SSL_VERIFY_PEER, verifyNoting);
      break;
    case TlsVerify::CaFile:
      if (SSL_CTX_load_verify_locations(context, settings.caFile.c_str(), nullptr) != 1) {
        error = "cannot load the certificate authority " + settings.caFile + ": " + queuedError();
        return nullptr;
      }
      SSL_CTX_set_verify(context, SSL_VERIFY_PEER, verifyNoting);
      break;
    case TlsVerify::Fingerprint:
      if (!parseFingerprint(settings.fingerprint, made->pin_)) {
        error = "not a SHA-256 fingerprint (32 hex pairs such as AB:01:...): " + settings.fingerprint;
        return nullptr;
      }
      SSL_CTX_set_app_data(context, made->pin_);
      SSL_CTX_set_verify(context, SSL_VERIFY_PEER, verifyPinned);
      break;
    case TlsVerify::Off:
      SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
      break;
  }
  return made;
}

// ---------------------------------------------------------------- TlsEndpoint

TlsEndpoint::TlsEndpoint(const TlsContext& context, Socket socket, std::string_view host,
                         const TlsSession& resume)
    : context_(context), socket_(socket), ssl_(SSL_new(context.get())) {
  // A constructor cannot return a result, so failure leaves ssl_ empty and the reason in error_.
  // Every later step then returns Failed, and the small queries return empty values.
  if (!ssl_) {
    error_ = "cannot set up TLS: " + queuedError();
    return;
  }
  SSL* ssl = ssl_.get();
  // The callbacks find their endpoint through this pointer, which is one reason an endpoint cannot
  // be copied.
  SSL_set_app_data(ssl, this);
  BIO* bio = BIO_new(socketMethod());
  if (bio == nullptr) {
    error_ = "cannot set up TLS: " + queuedError();
    ssl_.reset();
    return;
  }
  // Reaches bioControl, which stores the descriptor and marks the BIO initialised.
  BIO_set_fd(bio, socket, BIO_NOCLOSE);
  SSL_set_bio(ssl, bio, bio);  // the SSL owns the BIO now
  const std::string name(host);
  const TlsVerify verify = context.settings().verify;
  // A pin or no check at all leaves names out of the decision, yet a host name is still sent as
  // SNI below.
  const bool checkName = verify == TlsVerify::System || verify == TlsVerify::CaFile;
  if (checkName && name.empty()) {
    // Without a name any certificate of the authority would pass.
    error_ = "TLS handshake: no host name to check the certificate against";
    ssl_.reset();
    return;
  }
  if (isIpLiteral(name)) {
    // SNI carries names only; an address is matched against the certificate's IP entries.
    if (checkName) X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.c_str());
  } else if (!name.empty()) {
    SSL_set_tlsext_host_name(ssl, name.c_str());
    if (checkName) SSL_set1_host(ssl, name.c_str());
  }
  if (resume) {
    // OpenSSL spends a TLS 1.3 session on its first use; the control
    // connection's must serve every data connection, so each gets a copy.
    const TlsSession copy(SSL_SESSION_dup(resume.get()));
    // SSL_set_session takes a reference of its own, so `copy` may go at the end of this block. If
    // the duplicate could not be made, the connection does a full handshake.
    if (copy) SSL_set_session(ssl, copy.get());
  }
  // SSL_do_handshake fails on an SSL that has not been told which side it plays.
  SSL_set_connect_state(ssl);
}

TlsEndpoint::~TlsEndpoint() {
  // A session callback must not reach an endpoint that is gone.
  if (ssl_) SSL_set_app_data(ssl_.get(), nullptr);
}

// Adopts the reference that onNewSession accepted and drops the previous session, so the newest
// one wins.
void TlsEndpoint::takeSession(ssl_session_st* session) { latest_ = TlsSession(session); }

void TlsEndpoint::notePeerFingerprint(std::string text) { peerFingerprint_ = std::move(text); }

std::string TlsEndpoint::certificateFingerprint() const {
  return fingerprintOf(ssl_ ? SSL_get0_peer_certificate(ssl_.get()) : nullptr);
}

TlsResult TlsEndpoint::outcome(int result, const char* step) {
  const int code = SSL_get_error(ssl_.get(), result);
  switch (code) {
    case SSL_ERROR_WANT_READ:
      ERR_clear_error();
      return TlsResult::WantRead;
    case SSL_ERROR_WANT_WRITE:
      ERR_clear_error();
      return TlsResult::WantWrite;
    case SSL_ERROR_ZERO_RETURN:
      ERR_clear_error();
      peerGone_ = true;
      return TlsResult::Closed;
    case SSL_ERROR_SYSCALL: {
      const unsigned long queued = ERR_peek_error();
      if (queued == 0 && lastError() != 0 && lastError() != ErrWouldBlock) {
        error_ = std::string(step) + ": " + std::strerror(lastError());
        peerGone_ = true;
        return TlsResult::Failed;
      }
      break;
    }
    default:
      break;
  }
  const unsigned long queued = ERR_peek_error();
  const bool fromSsl = ERR_GET_LIB(queued) == ERR_LIB_SSL;  // reason numbers are per library
  if ((fromSsl && ERR_GET_REASON(queued) == SSL_R_UNEXPECTED_EOF_WHILE_READING) ||
      (code == SSL_ERROR_SYSCALL && queued == 0)) {
    ERR_clear_error();
    cleanClose_ = false;
    peerGone_ = true;
    if (SSL_is_init_finished(ssl_.get())) return TlsResult::Closed;
    error_ = std::string(step) + ": the server closed the connection";
    return TlsResult::Failed;
  }
  const long verified = SSL_get_verify_result(ssl_.get());
  if (fromSsl && ERR_GET_REASON(queued) == SSL_R_CERTIFICATE_VERIFY_FAILED && verified != X509_V_OK) {
    ERR_clear_error();
    certificateRejected_ = true;
    if (verified == X509_V_ERR_CERT_REJECTED && context_.settings().verify == TlsVerify::Fingerprint) {
      error_ = "certificate verify failed: the certificate is not the pinned one (SHA-256 " + peerFingerprint_ + ")";
    } else {
      error_ = std::string("certificate verify failed: ") + X509_verify_cert_error_string(verified);
    }
    return TlsResult::Failed;
  }
  const std::string reason = queuedError();
  error_ = std::string(step) + ": " + (reason.empty() ? "error " + std::to_string(code) : reason);
  return TlsResult::Failed;
}

TlsResult TlsEndpoint::handshake() {
  if (!ssl_) return TlsResult::Failed;
  ERR_clear_error();
  setLastError(0);
  const int result = SSL_do_handshake(ssl_.get());
  if (result == 1) {
    // Data sent right behind the handshake may already sit inside OpenSSL, where the socket would
    // not announce it.
    noteBuffered();
    return TlsResult::Done;
  }
  return outcome(result, "TLS handshake");
}

TlsResult TlsEndpoint::read(void* buffer, std::size_t length, std::size_t& got) {
  got = 0;
  if (!ssl_) return TlsResult::Failed;
  ERR_clear_error();
  setLastError(0);
  const int result = SSL_read_ex(ssl_.get(), buffer, length, &got);
  const TlsResult step = result == 1 ? TlsResult::Done : outcome(result, "TLS read");
  // Comes after outcome(), which still needs lastError as the step left it, and runs whatever the
  // result, so the notification layer learns both that bytes remain and that none do.
  noteBuffered();
  return step;
}

// `put` may be short: of 40000 bytes one call can take a single record of 16384, and the caller
// sends the rest. After WantRead or WantWrite the same bytes must be offered again.
TlsResult TlsEndpoint::write(const void* buffer, std::size_t length, std::size_t& put) {
  put = 0;
  if (!ssl_) return TlsResult::Failed;
  ERR_clear_error();
  setLastError(0);
  const int result = SSL_write_ex(ssl_.get(), buffer, length, &put);
  if (result == 1) return TlsResult::Done;
  return outcome(result, "TLS write");
}

TlsResult TlsEndpoint::shutdown() {
  if (!ssl_) return TlsResult::Failed;
  ERR_clear_error();
  setLastError(0);
  const int result = SSL_shutdown(ssl_.get());
  // 0: ours is sent and the peer's is not awaited.
  if (result >= 0) return TlsResult::Done;
  const TlsResult step = outcome(result, "TLS shutdown");
  // A peer that has already closed leaves nothing more to send, so that counts as done.
  return step == TlsResult::Closed ? TlsResult::Done : step;
}

// SSL_has_pending also counts bytes OpenSSL has read but not yet decrypted, which SSL_pending
// leaves out. Needs a live ssl_, as its callers have checked.
void TlsEndpoint::noteBuffered() { sockBufferedRead(socket_, SSL_has_pending(ssl_.get()) == 1); }

std::size_t TlsEndpoint::pending() const { return ssl_ ? static_cast<std::size_t>(SSL_pending(ssl_.get())) : 0; }

TlsSession TlsEndpoint::session() const { return latest_; }

bool TlsEndpoint::resumed() const { return ssl_ && SSL_session_reused(ssl_.get()) == 1; }

std::string TlsEndpoint::protocol() const { return ssl_ ? SSL_get_version(ssl_.get()) : ""; }

}  // namespace plat
