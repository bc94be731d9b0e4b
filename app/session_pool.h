// The run's sessions: one slot per control connection, all working for the
// one crawl. A lost session's replacement takes its slot after a pause; a
// session the server refuses at its limit leaves the run with fewer. It
// decides when the run stops (every session over, or one that cannot be
// replaced) and which session tells how the run ended.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ftp/client.h"
#include "ftp/session_options.h"
#include "output/status_sink.h"

class Crawl;

class SessionPool final : private SessionOwner {
 public:
  // `options` gives what each session, a replacement too, starts with;
  // `stopRun` ends the run's loop. `reconnect`: replacements in a row.
  SessionPool(Crawl& crawl, StatusSink* status, std::function<SessionOptions()> options, int reconnect,
              std::function<void()> stopRun);
  SessionPool(const SessionPool&) = delete;
  SessionPool& operator=(const SessionPool&) = delete;

  // `count` sessions; with more than one, any may be the one a server at its
  // limit refuses, so none tells a failure before the run knows it ends with it.
  void add(int count);
  // Starts every session's lookup; false when one could not start.
  bool start();
  // Called after each event a session handled, before what it means for
  // the session is dealt with.
  void afterEachEvent(std::function<void()> call) { afterEachEvent_ = std::move(call); }
  // Once a second: each session's timeout, then the replacements due.
  void tick();

  // The session whose end tells how the run ended; null before any started.
  const FtpClient* telling() const;
  // The kind the sessions found; unknown before any was told.
  ServerKind serverKind() const;
  // Sessions the server would not take, and its words for the first refusal.
  int refused() const { return refused_; }
  const std::string& refusedReply() const { return refusedReply_; }

  // The run has stopped (for whatever reason): nothing more is started.
  void runStopped() { stopped_ = true; }
  // The sessions go, and their sockets with them.
  void clear() { slots_.clear(); }

 private:
  struct Slot {
    std::unique_ptr<FtpClient> client;
    bool over = false;     // it has ended, finished or not
    int reconnects = 0;    // replacements in a row without a directory done (listed or given up)
    int reconnectIn = 0;   // seconds left before the next one connects; 0: none is due
    // Refused by a server at its limit, or left out of a crawl that was
    // whole without it: tells nothing.
    bool dropped = false;
    // Still at work, or a replacement is on its way.
    bool atWork() const { return !over || reconnectIn > 0; }
  };

  void sessionHandled(FtpClient& session, int result) override;
  void sessionEnded(std::size_t index);
  // From the start of the report on, a lost session is replaced: its
  // messages wait, and are told only when the run ends with them.
  void holdBackOnceListing();
  void startDueReplacements();
  // A session has ended: the run stops once none is at work, or at once when
  // the crawl is whole (a replacement due would find nothing to list).
  void stopWhenAllOver();
  bool anotherAtWork(std::size_t index) const;
  bool anotherCarriesTheRun(std::size_t index) const;
  void stop();

  Crawl& crawl_;
  StatusSink* status_;
  std::function<SessionOptions()> options_;
  int reconnect_;
  std::function<void()> stopRun_;
  std::function<void()> afterEachEvent_;
  bool stopped_ = false;
  std::vector<Slot> slots_;
  int refused_ = 0;
  std::string refusedReply_;
  bool holdingBack_ = false;
};
