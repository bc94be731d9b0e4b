// Hands each control connection a client makes to one of several scripted
// servers, in the order the connections arrive, and relays the bytes, the
// close and the reset between them. Sessions of one run then play scripts of
// their own side by side, although each scripted server takes one
// connection at a time; data connections go to the servers directly.
#pragma once
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/unique_fd.h"

namespace fixture {

class ConnectionSplitter {
 public:
  // The k-th connection goes to 127.0.0.1:ports[k]; every one after the
  // last port's turn goes there too.
  explicit ConnectionSplitter(std::vector<int> ports);
  ~ConnectionSplitter();  // stops and joins; the relayed connections close
  ConnectionSplitter(const ConnectionSplitter&) = delete;
  ConnectionSplitter& operator=(const ConnectionSplitter&) = delete;

  // Binds 127.0.0.1:0 and starts relaying in a thread.
  void start();
  int port() const { return port_; }
  // Connections taken so far.
  int connections() const;

 private:
  struct Relay {
    UniqueFd client;
    UniqueFd server;
    bool fromClient = true;  // the client's side still sends
    bool fromServer = true;
  };
  void run();
  void take();
  // Moves what `from` offers to `to`; false once the relay is to go.
  bool pass(Relay& relay, bool clientSide);

  std::vector<int> ports_;
  UniqueFd listener_;
  UniqueFd wakeRead_, wakeWrite_;
  int port_ = 0;
  std::vector<Relay> relays_;
  std::thread thread_;
  mutable std::mutex mutex_;
  int taken_ = 0;
};

}  // namespace fixture
