// A local process racing the server to the client's active-mode data
// listener: it finds the listener of the torvane run it is told of (through
// /proc, as any local user can), keeps one connection waiting there, and
// when the client takes it and starts TLS on it, answers as it was told: a
// listing line in the clear, or a TLS handshake with a certificate of its
// own followed by that line. A refused connection is made again at once, so
// every attempt of the run meets a racer that connected first.
#pragma once
#include <atomic>
#include <string>
#include <thread>

namespace fixture {

enum class RacerAnswer {
  ClearLine,       // the line in the clear, then the close
  OwnCertificate,  // a TLS server with `certificate`, then the line
  Silent,          // nothing: it reads what comes until the client closes
};

class DataRacer {
 public:
  // `marker`: a word of the torvane process's command line that names that
  // run alone (its INI path).
  // `races`: connections it answers before it stops racing; 0: no end.
  DataRacer(std::string marker, RacerAnswer answer, std::string line, std::string certificate = {},
            std::string key = {}, int races = 0);
  ~DataRacer();  // stops and joins
  DataRacer(const DataRacer&) = delete;
  DataRacer& operator=(const DataRacer&) = delete;

  // Connections the client took and spoke TLS on.
  int taken() const { return taken_.load(); }
  // The listener's port, once found; 0 before.
  int port() const { return port_.load(); }

 private:
  void run();
  // One connection, from its connect to its refusal or its answer.
  void raceOnce(int listenerPort);
  void answer(int fd);

  std::string marker_;
  RacerAnswer answer_;
  int races_ = 0;
  std::string line_, certificate_, key_;
  std::atomic<bool> stop_{false};
  std::atomic<int> taken_{0};
  std::atomic<int> port_{0};
  std::thread thread_;
};

// The TCP port the process whose command line holds `marker` listens on
// (IPv4), 0 when there is none.
int listeningPortOf(const std::string& marker);

}  // namespace fixture
