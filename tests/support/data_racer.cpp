#include "tests/support/data_racer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "tests/support/listening_sockets.h"
#include "tests/support/unique_fd.h"

namespace fixture {

namespace fs = std::filesystem;

namespace {

constexpr int PollSliceMs = 2;  // how often the racer looks at its stop flag
constexpr int AnswerWaitSeconds = 5;  // each blocking step of a TLS answer

std::set<unsigned long> socketInodes(const fs::path& process) {
  std::set<unsigned long> inodes;
  std::error_code error;
  // Processes come and go under /proc: every step takes its error, none throws.
  for (fs::directory_iterator fd(process / "fd", error), end; !error && fd != end; fd.increment(error)) {
    const std::string target = fs::read_symlink(fd->path(), error).string();
    if (target.rfind("socket:[", 0) == 0) inodes.insert(std::strtoul(target.c_str() + 8, nullptr, 10));
  }
  return inodes;
}

int listenerAmong(const std::set<unsigned long>& inodes) {
  for (const ListeningSocket& socket : listeningSockets(false))
    if (inodes.count(socket.inode) != 0) return socket.port;
  return 0;
}

struct SslFree {
  void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
  void operator()(SSL* p) const { SSL_free(p); }
};

}  // namespace

int listeningPortOf(const std::string& marker) {
  std::error_code error;
  for (fs::directory_iterator process("/proc", error), end; !error && process != end; process.increment(error)) {
    const std::string id = process->path().filename();
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream file(process->path() / "cmdline");
    const std::string commandLine((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (commandLine.find(marker) == std::string::npos) continue;
    if (const int port = listenerAmong(socketInodes(process->path()))) return port;
  }
  return 0;
}

DataRacer::DataRacer(std::string marker, RacerAnswer answer, std::string line, std::string certificate,
                     std::string key, int races)
    : marker_(std::move(marker)),
      answer_(answer),
      races_(races),
      line_(std::move(line)),
      certificate_(std::move(certificate)),
      key_(std::move(key)) {
  thread_ = std::thread([this] { run(); });
}

DataRacer::~DataRacer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void DataRacer::run() {
  while (!stop_ && (races_ == 0 || taken_ < races_)) {
    // The listener lasts while its session does; a closed one is looked for again.
    if (port_ == 0) port_ = listeningPortOf(marker_);
    if (port_ == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(PollSliceMs));
      continue;
    }
    raceOnce(port_);
  }
}

void DataRacer::raceOnce(int listenerPort) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(listenerPort));
  if (!fd || ::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    port_ = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(PollSliceMs));
    return;
  }
  // Waits until the client refuses the connection or speaks on it.
  while (!stop_) {
    pollfd p{fd.get(), POLLIN, 0};
    if (::poll(&p, 1, PollSliceMs) != 1) continue;
    char byte;
    if (::recv(fd.get(), &byte, 1, MSG_PEEK) <= 0) return;  // refused: connect again
    ++taken_;
    answer(fd.get());
    return;
  }
}

void DataRacer::answer(int fd) {
  if (answer_ == RacerAnswer::Silent) {
    char sink[4096];
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, PollSliceMs) != 1) continue;
      if (::recv(fd, sink, sizeof sink, 0) <= 0) return;
    }
    return;
  }
  if (answer_ == RacerAnswer::ClearLine) {
    [[maybe_unused]] const ssize_t sent = ::send(fd, line_.data(), line_.size(), MSG_NOSIGNAL);
    return;
  }
  const timeval wait{AnswerWaitSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  std::unique_ptr<SSL_CTX, SslFree> context(SSL_CTX_new(TLS_server_method()));
  if (!context || SSL_CTX_use_certificate_chain_file(context.get(), certificate_.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context.get(), key_.c_str(), SSL_FILETYPE_PEM) != 1)
    return;
  std::unique_ptr<SSL, SslFree> ssl(SSL_new(context.get()));
  if (!ssl) return;
  SSL_set_fd(ssl.get(), fd);
  // A client that checks the certificate refuses it here, with an alert.
  if (SSL_accept(ssl.get()) == 1) SSL_write(ssl.get(), line_.data(), static_cast<int>(line_.size()));
}

}  // namespace fixture
