#include "app/session_pool.h"

#include <algorithm>

#include "app/telling_session.h"
#include "crawl/crawl.h"
#include "output/report.h"
#include "output/trace_log.h"
#include "platform/event_loop.h"

namespace {

// The pause before the attempt-th replacement in a row: 1, 2, 4 ... seconds.
constexpr int MaxReconnectPauseSeconds = 30;
int reconnectPause(int attempt) {
  return attempt >= 6 ? MaxReconnectPauseSeconds : std::min(MaxReconnectPauseSeconds, 1 << (attempt - 1));
}

}  // namespace

SessionPool::SessionPool(Crawl& crawl, StatusSink* status, std::function<SessionOptions()> options, int reconnect,
                         std::function<void()> stopRun)
    : crawl_(crawl), status_(status), options_(std::move(options)), reconnect_(reconnect), stopRun_(std::move(stopRun)) {}

void SessionPool::add(int count) {
  for (int i = 0; i < count; ++i) {
    slots_.push_back(Slot{std::make_unique<FtpClient>()});
    if (count > 1) slots_.back().client->holdBackMessages(true);
  }
}

bool SessionPool::start() {
  if (slots_.empty()) return false;
  for (Slot& slot : slots_) {
    if (slot.client->init(this, options_(), crawl_, status_) == 0) return false;
  }
  return true;
}

void SessionPool::stop() {
  if (stopped_) return;
  stopped_ = true;
  stopRun_();
}

ServerKind SessionPool::serverKind() const {
  for (const Slot& s : slots_) {
    if (s.client->serverKind != KindUnknown) return s.client->serverKind;
  }
  return KindUnknown;
}

const FtpClient* SessionPool::telling() const {
  std::vector<SessionEnd> ends;
  for (const Slot& s : slots_) ends.push_back({s.client->failure().reason, s.dropped});
  const std::size_t telling = tellingSession(ends);
  return telling < slots_.size() ? slots_[telling].client.get() : nullptr;
}

void SessionPool::sessionHandled(FtpClient& session, int result) {
  if (afterEachEvent_) afterEachEvent_();
  if (result == 0) {
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      if (slots_[i].client.get() == &session && !slots_[i].over) sessionEnded(i);
    }
  }
  holdBackOnceListing();
}

void SessionPool::stopWhenAllOver() {
  const bool whole = crawl_.whole();
  for (Slot& s : slots_) {
    if (s.atWork()) {
      if (!whole) return;
      s.dropped = true;
    }
  }
  stop();
}

bool SessionPool::anotherAtWork(std::size_t index) const {
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (i != index && slots_[i].atWork()) return true;
  }
  return false;
}

// Another session is working or has listed to the end: a refusal of this one
// leaves the run with fewer, even when it comes after the others are done.
bool SessionPool::anotherCarriesTheRun(std::size_t index) const {
  if (anotherAtWork(index)) return true;
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (i != index && !slots_[i].dropped && slots_[i].client->failure().reason == StopReason::Finished) return true;
  }
  return false;
}

void SessionPool::sessionEnded(std::size_t index) {
  Slot& slot = slots_[index];
  slot.over = true;
  FtpClient& session = *slot.client;
  session.stopEvents();
  const Failure& failure = session.failure();
  if (failure.reason == StopReason::Finished) {
    stopWhenAllOver();
    return;
  }
  // Before the report has started nothing was listed: a failure there is
  // the server's answer to the run, not a lost session.
  const bool going = !crawl_.report().failed() && plat::closingSignal() == 0;
  const bool replaceable = failure.lost && crawl_.reportStarted() && going;
  if (going && session.refusedMore() && anotherCarriesTheRun(index)) {
    // The server is at its limit: the others go on without this one.
    ++refused_;
    slot.dropped = true;
    if (refusedReply_.empty()) refusedReply_ = failure.text;
    crawl_.sessionFinished(session.sessionId);
    stopWhenAllOver();
    return;
  }
  if (session.listingsEnded() > 0) slot.reconnects = 0;
  if (!replaceable || slot.reconnects >= reconnect_) {
    stop();
    return;
  }
  slot.reconnectIn = reconnectPause(++slot.reconnects);
  // A directory given up is one done, as a listing ended is: the losses
  // after it are counted afresh, so one bad directory after another does
  // not end the run.
  if (session.handOver()) slot.reconnects = 0;
  if (traceOn(TraceBasic)) {
    tracef(TraceBasic, "Session %d lost (%s): a new one in %d s", session.sessionId, failure.text.c_str(),
           slot.reconnectIn);
  }
}

void SessionPool::holdBackOnceListing() {
  if (holdingBack_ || !crawl_.reportStarted() || reconnect_ <= 0) return;
  holdingBack_ = true;
  for (const Slot& s : slots_) s.client->holdBackMessages(true);
}

void SessionPool::tick() {
  for (std::size_t i = 0; i < slots_.size() && !stopped_; ++i) {
    if (!slots_[i].over && slots_[i].client->timerTick() == 0) sessionEnded(i);
  }
  if (!stopped_) startDueReplacements();
}

void SessionPool::startDueReplacements() {
  for (Slot& slot : slots_) {
    if (slot.reconnectIn == 0 || --slot.reconnectIn > 0) continue;
    const int id = slot.client->sessionId;
    auto fresh = std::make_unique<FtpClient>();
    fresh->holdBackMessages(reconnect_ > 0);
    // The lost session goes: its late events go with it.
    const bool started = fresh->rejoin(this, options_(), crawl_, status_, id) != 0;
    slot.client = std::move(fresh);
    if (!started) {
      stop();
      return;
    }
    slot.over = false;
  }
}
