/*
 * Hands remote directories to sessions and writes their listings in the order the directories were
 * handed out. nextDirectory opens a Turn, the listing calls fill the session's own
 * ListingCollector, and listingEnded either commits that collector or parks it in the Turn while
 * older turns are open. A turn closes when its session asks for more work, finishes or is lost for
 * good, and writeDueTurns then writes from the front of turns_. Committing runs finishListing,
 * which adds nodes to the tree and calls back into startEntries, writeEntry and finishEntries
 * here, so written listings are what feed later nextDirectory calls.
 */
#include "crawl/crawl.h"

#include <algorithm>
#include <cstring>

#include "output/listing_record.h"
#include "output/report.h"
#include "output/trace_log.h"
#include "platform/files.h"
#include "platform/message_box.h"

namespace {

RecordType recordType(EntryType type) {
  switch (type) {
    case EntryType::Directory: return RecordType::Directory;
    case EntryType::Link: return RecordType::Link;
    case EntryType::Other: return RecordType::Other;
    // Leaves the switch for the return below it, which also covers a value outside the
    // enumeration.
    case EntryType::File: break;
  }
  return RecordType::File;
}

}  // namespace

Crawl::Crawl(std::string_view reportDir, std::string_view reportHost, StatusSink* status, bool jsonl, bool csv,
             bool ncdu)
    : reportDir_(reportDir),
      reportHost_(reportHost),
      status_(status),
      listingFiles_(report_, reportDir, reportHost, jsonl, csv, ncdu) {}

int Crawl::addSession() {
  // EntryWriter is a private base, so the conversion has to happen inside a member; make_unique
  // could not make it itself.
  EntryWriter& writer = *this;
  sessions_.push_back(SessionWork{std::make_unique<ListingCollector>(tree_, writer)});
  return static_cast<int>(sessions_.size()) - 1;
}

// Turns a session number into an index: negatives share slot 0, and number 3 with one session
// known adds three more. Adding may move the vector's elements, so keep no SessionWork reference
// across a call with a number that may be new.
std::size_t Crawl::slot(int session) {
  // A number never handed out joins here, so no call reaches past the end.
  const std::size_t index = session > 0 ? static_cast<std::size_t>(session) : 0;
  while (index >= sessions_.size()) addSession();
  return index;
}

ListingCollector& Crawl::collector(int session) { return *sessions_[slot(session)].collector; }

RemoteDir* Crawl::nextDirectory(int session) {
  // Asking for more work is what closes the previous directory. It comes first because the
  // listings it lets through may add the very directories looked for below.
  endTurn(session);
  if (!orphans_.empty()) {
    Turn* again = orphans_.front();
    orphans_.pop_front();
    sessions_[slot(session)].turn = again;
    return again->dir;
  }
  // Null means nothing is waiting now, not that the crawl is over: turns still open may bring more
  // directories, which is what awaitWork is for.
  if (tree_.nextDirectory() == nullptr) return nullptr;
  Turn& turn = turns_.emplace_back();
  turn.dir = tree_.cursor;
  sessions_[slot(session)].turn = &turn;
  return turn.dir;
}

void Crawl::awaitWork(int session, WorkWaiter& waiter) {
  // With no turn open, none can end and wake this waiter later, so it is called at once instead of
  // being stored.
  if (turns_.empty()) {
    waiter.workReady();
    return;
  }
  waiters_.emplace_back(session, &waiter);
}

// Searches from the newest turn back. Null means the directory has no open turn: it was never
// handed out, or its turn has been written and removed.
Crawl::Turn* Crawl::turnOf(const RemoteDir* dir) {
  for (auto t = turns_.rbegin(); t != turns_.rend(); ++t) {
    if (t->dir == dir) return &*t;
  }
  return nullptr;
}

void Crawl::endTurn(int session) {
  Turn*& turn = sessions_[slot(session)].turn;
  if (turn == nullptr) return;
  turn->done = true;
  // Cleared before the write, which may pop this turn and would leave the session pointing at a
  // destroyed object.
  turn = nullptr;
  writeDueTurns();
}

// Writes from the oldest turn up to the first one not done. With A, B and C handed out and B and C
// finished first, nothing is removed until A is done; then all three go in one call. A turn that
// reaches the front has its parked listing written even while its session is still busy with it.
void Crawl::writeDueTurns() {
  bool ended = false;
  while (!turns_.empty()) {
    Turn& first = turns_.front();
    if (first.ended) {
      commit(*first.ended, first.dir);
      // The move leaves `ended` null, so a later pass over a turn that is not yet done does not
      // write the listing twice.
      spare_.push_back(std::move(first.ended));
    }
    for (MissingDirectory& m : first.missing) missing_.push_back(std::move(m));
    // Emptied for the same reason: the loop may stop at this turn and come back to it.
    first.missing.clear();
    if (!first.done) break;
    // A record names directories whose lines are in the report.
    if (journal_.isOpen()) report_.flush();
    if (const int error = journal_.append(first.record)) {
      // The run goes on; a run started again after a cut goes on from the
      // last record written.
      journal_.stopWriting();
      plat::noteLine("cannot write the state file " + journal_.path() + ": " + plat::errorText(error) +
                     "; a resumed run starts from its last whole record");
    }
    turns_.pop_front();
    ended = true;
  }
  // The listings written may have brought directories, or the crawl is over.
  if (ended) wakeWaiters();
}

void Crawl::wakeWaiters() {
  std::vector<std::pair<int, WorkWaiter*>> waking;
  // The list is taken out first because workReady may lead to awaitWork, which appends to waiters_
  // and would upset a loop over it. Whoever registers again waits for the next wake.
  waking.swap(waiters_);
  for (const auto& [session, waiter] : waking) waiter->workReady();
}

void Crawl::keepMissing(const RemoteDir* dir, MissingDirectory m) {
  Turn* turn = turnOf(dir);
  // The front turn holds nothing back, so its findings go straight to the final list, as do those
  // of a directory without a turn.
  if (turn != nullptr && turn != &turns_.front()) {
    turn->missing.push_back(std::move(m));
    return;
  }
  missing_.push_back(std::move(m));
}

CrawlProgress Crawl::progress() const {
  CrawlProgress now = progress_;
  now.listed = counts_.listed;
  now.retries = counts_.retries;
  now.queued = tree_.waitingCount();
  return now;
}

void Crawl::serverIdentified(const ServerIdentity& server) {
  // Several sessions talk to one server: the first one to know it opens the
  // report, which the others must not start afresh.
  if (reportOpened_) return;
  reportOpened_ = true;
  if (checkOnly_) return;  // a check writes nothing
  report_.open(ReportHeader{reportDir_, reportHost_, server.hostName, server.addressText, server.user,
                            serverKindName(server.kind), tree_.startPath()});
  if (!report_.failed()) listingFiles_.open();
  // Asked again because opening the listing files can fail the report too.
  if (!report_.failed()) stdout_.open(report_);
  // Last, since the replay writes entries and needs every output open.
  replayJournal();
}

// Fills replay_, which is used once, when the first server is identified; it has to be called
// before that.
int Crawl::keepJournal(const std::string& path, std::string_view identity) {
  return journal_.open(path, identity, replay_);
}

std::size_t Crawl::commit(ListingCollector& c, RemoteDir* dir) {
  // While this is set, directoryMissing appends straight to missing_, and loopCut, uniqueRepeat
  // and permRefused read the path back from missing_.back(). It also keeps such findings out of
  // the journal record: a replay commits the same entries and finds them again.
  committing_ = true;
  const std::size_t given = c.finishListing(dir);
  committing_ = false;
  return given;
}

// The directories an earlier run finished, in their order: the tree, the
// report and the findings come out as that run made them.
void Crawl::replayJournal() {
  if (replay_.empty()) return;
  tracef(TraceBasic, "Resuming: %zu directories done before", replay_.size());
  ListingCollector& c = collector(0);
  for (TurnRecord& record : replay_) {
    // Directories are taken from the tree without a Turn, so replayed records are not appended to
    // the journal a second time. If the tree runs out, the remaining records are dropped.
    if (tree_.nextDirectory() == nullptr) break;
    RemoteDir* dir = tree_.cursor;
    if (record.listed) {
      // restore moves out only the listing's entries and lines; record.missing stays intact for
      // the loop below.
      c.restore(std::move(record));
      commit(c, dir);
      ++counts_.listed;
    }
    committing_ = true;
    for (const TurnRecord::Missing& m : record.missing) directoryMissing(dir, m.reason, m.detail);
    committing_ = false;
  }
  replay_.clear();
}

bool Crawl::outputFailed() const { return report_.failed(); }

void Crawl::listingOpened(int session, RemoteDir* /*listed*/) { collector(session).startListing(); }

void Crawl::listingEntry(int session, RemoteDir* /*listed*/, const ListingEntry& entry,
                         std::string_view serverLine) {
  collector(session).addListingEntry(entry, serverLine);
}

void Crawl::lineNotUnderstood(int session, RemoteDir* /*listed*/, std::string_view serverLine) {
  collector(session).addNotUnderstood(serverLine);
}

std::size_t Crawl::entriesHeld(int session) { return collector(session).entriesGiven(); }

std::string Crawl::echoHeld(int session, const RemoteDir* listed) {
  // A copy, because echoName gives a view into a held entry that the next listing may overwrite.
  return std::string(collector(session).echoName(listed));
}

std::size_t Crawl::listingEnded(int session, RemoteDir* listed) {
  ++counts_.listed;
  SessionWork& work = sessions_[slot(session)];
  Turn* turn = work.turn;
  if (turn != nullptr) turn->listed = true;
  // Copied before any commit, which empties the collector.
  if (turn != nullptr && journal_.isOpen()) work.collector->copyHeld(turn->record);
  if (turn == nullptr || turn == &turns_.front()) return commit(*work.collector, listed);
  // Directories before it are not done: its lines wait for their turn.
  const std::size_t given = work.collector->entriesGiven();
  // The whole collector is parked with its entries, and the session goes on with a spare or a new
  // one. The count was read before the move, as `work.collector` is null after it.
  turn->ended = std::move(work.collector);
  if (spare_.empty()) {
    EntryWriter& writer = *this;
    work.collector = std::make_unique<ListingCollector>(tree_, writer);
  } else {
    work.collector = std::move(spare_.back());
    spare_.pop_back();
  }
  return given;
}

void Crawl::listingDropped(int session) { collector(session).dropListing(); }

// Counts the finding and tells the listing files at once; only its place in missing_ may wait for
// the turn. A null directory gives an empty path and is not passed to the listing files.
void Crawl::directoryMissing(const RemoteDir* dir, MissingReason why, std::string_view detail) {
  switch (why) {
    case MissingReason::Refused: ++counts_.refused; break;
    case MissingReason::Unreadable: ++counts_.unreadable; break;
    case MissingReason::GivenUp: ++counts_.givenUp; break;
    case MissingReason::Loop: ++counts_.loopsCut; break;
  }
  MissingDirectory m;
  if (dir != nullptr) fullPath(dir, m.path);
  m.reason = why;
  m.detail = std::string(detail);
  if (dir != nullptr) listingFiles_.directoryMissing(m.path);
  // What a listing being written finds is written with it.
  if (committing_) {
    missing_.push_back(std::move(m));
    return;
  }
  if (Turn* turn = turnOf(dir); turn != nullptr && journal_.isOpen()) {
    turn->record.missing.push_back({why, m.detail});
  }
  keepMissing(dir, std::move(m));
}

// True only when the directory is given up. Otherwise an unfinished directory goes to orphans_,
// where the next session to ask gets it first.
bool Crawl::sessionLost(int session, int failedAttempts, int retryLimit, std::string_view detail) {
  SessionWork& work = sessions_[slot(session)];
  work.collector->dropListing();
  std::erase_if(waiters_, [session](const auto& w) { return w.first == session; });
  Turn* turn = work.turn;
  if (turn == nullptr) return false;
  // A listing that ended well is in: nothing is listed twice.
  if (turn->listed) {
    endTurn(session);
    return false;
  }
  // The larger count, not the sum: the caller passes a running total. With a limit of 3, a turn at
  // 2 and a caller reporting 3 gives 3, and the directory is given up. A limit of 0 never gives
  // up.
  turn->failedAttempts = std::max(turn->failedAttempts, failedAttempts);
  if (retryLimit > 0 && turn->failedAttempts >= retryLimit) {
    // Recorded and traced before endTurn, which may write the turn out and destroy it.
    directoryMissing(turn->dir, MissingReason::GivenUp, detail);
    tracef(TraceBasic, "Given up after %d attempts: %s", turn->failedAttempts, pathOf(turn->dir).c_str());
    endTurn(session);
    return true;
  }
  // The turn is detached but not done, so it keeps its place in turns_ and later directories still
  // wait behind it.
  work.turn = nullptr;
  orphans_.push_back(turn);
  wakeWaiters();
  return false;
}

int Crawl::failedAttempts(int session) const {
  const auto index = static_cast<std::size_t>(session);
  // An unknown number gives 0 here; slot would add a session, which a const method cannot do.
  if (session < 0 || index >= sessions_.size() || sessions_[index].turn == nullptr) return 0;
  return sessions_[index].turn->failedAttempts;
}

bool Crawl::sessionFinished(int session) {
  endTurn(session);
  sessions_[slot(session)].working = false;
  // Once the end is written, later callers only learn that the run is whole; the end marker is not
  // written again.
  if (whole_) return true;
  // A session still logging in, or waiting to replace a lost one, has
  // nothing to list once every directory is done: it holds no end back.
  const bool allDone = tree_.root != nullptr && turns_.empty() && orphans_.empty() && tree_.waitingCount() == 0;
  const bool anyWorking =
      std::any_of(sessions_.begin(), sessions_.end(), [](const SessionWork& work) { return work.working; });
  if (anyWorking && !allDone) return false;
  whole_ = true;
  if (checkOnly_) return true;
  // Only files already whole on the disk may stand beside an end marker.
  listingFiles_.finish();
  report_.writeEnd();
  // The run is whole: there is nothing to resume.
  if (!report_.failed()) journal_.remove();
  return true;
}

bool Crawl::holdsEntries() const {
  for (const SessionWork& work : sessions_) {
    if (work.collector->holdsEntry()) return true;
  }
  for (const Turn& t : turns_) {
    // A parked listing counts even if it gave no entries.
    if (t.ended) return true;
  }
  return false;
}

void Crawl::startEntries() {
  entriesInBatch_ = 0;
  prefixOf_ = nullptr;
  if (!checkOnly_) report_.beginBatch();
}

// A directory's lines reach every file together, as they reach the report;
// the panel shows the last of them, as it would have ended showing.
void Crawl::finishEntries() {
  prefixOf_ = nullptr;
  if (checkOnly_) return;
  report_.endBatch();
  listingFiles_.endDirectory();
  stdout_.endDirectory();
  // With no entries in this batch, entryPath_ still holds a path from an earlier directory, so
  // nothing is shown.
  if (entriesInBatch_ > 0 && status_ != nullptr) status_->showItem(entryPath_.c_str());
}

void Crawl::writeEntry(const RemoteNode& node, const ListingEntry& entry, std::string_view serverLine) {
  if (checkOnly_) {
    ++progress_.entries;
    return;
  }
  if (node.parent == nullptr) {
    fullPath(&node, entryPath_);
  } else {
    // For entries a and b of /pub the prefix is built once and each name is only appended to it.
    if (node.parent != prefixOf_) {
      fullPath(node.parent, entryPrefix_);
      if (needsSlash(node.parent->name)) entryPrefix_.push_back('/');
      prefixOf_ = node.parent;
    }
    entryPath_.assign(entryPrefix_);
    entryPath_.append(node.name);
  }
  ++entriesInBatch_;
  ListingRecord record;
  // The node decides on directories, whatever the entry's own type says.
  record.type = node.isDirectory() != 0 ? RecordType::Directory : recordType(entry.type);
  // The path without " -> target": the target has a field of its own.
  std::string_view path = entryPath_;
  std::size_t nameLength = node.name.size();
  if (entry.linkTargetOffset != 0) {
    const std::size_t shown = entry.name.size();
    // For "cur -> v2" with a bare length of 3, six bytes go: /pub/cur -> v2 becomes /pub/cur, and
    // the name length drops from 9 to 3. The checks keep the unsigned subtractions from wrapping.
    if (shown >= entry.bareNameLength && path.size() >= shown - entry.bareNameLength) {
      path.remove_suffix(shown - entry.bareNameLength);
      nameLength -= std::min(nameLength, shown - entry.bareNameLength);
    }
    record.linkTarget = entry.linkTarget();
  }
  // Path and name are views into entryPath_, which the next entry overwrites, so the record is
  // good only for the calls below.
  record.path = path;
  record.name = path.substr(path.size() - std::min(nameLength, path.size()));
  if (node.isDirectory() == 0) record.size = static_cast<const RemoteFile&>(node).size;
  // strnlen stops at the field's size, so text that fills its field needs no terminator.
  record.dateText = std::string_view(node.dateText, strnlen(node.dateText, DateTextSize));
  record.timeText = std::string_view(node.timeText, strnlen(node.timeText, TimeTextSize));
  record.year = entry.year;
  record.month = entry.month;
  record.day = entry.day;
  record.hour = entry.hour;
  record.minute = entry.minute;
  record.yearGuessed = entry.yearGuessed;
  record.utc = entry.utc;
  record.serverLine = serverLine;
  report_.writeEntry(record);
  listingFiles_.add(record);
  stdout_.add(record);
  ++progress_.entries;
  // As the summary counts them: a link's own size is no file's.
  if (record.type != RecordType::Link) progress_.bytes += record.size;
}

void Crawl::loopCut(const RemoteDir* listed, const RemoteDir* ancestor) {
  std::string again;
  fullPath(ancestor, again);
  std::string detail = "repeats the listing of " + again;
  directoryMissing(listed, MissingReason::Loop, detail);
  tracef(TraceBasic, "Directory %s repeats %s: not descended", missing_.back().path.c_str(), again.c_str());
}

void Crawl::uniqueRepeat(const RemoteDir* dir, const RemoteDir* first, std::string_view unique) {
  std::string again;
  fullPath(first, again);
  directoryMissing(dir, MissingReason::Loop, "is the directory " + again + " (the same unique value)");
  const std::string& path = missing_.back().path;
  tracef(TraceBasic, "Directory %s is %s (unique %.*s): not descended", path.c_str(), again.c_str(),
         static_cast<int>(unique.size()), unique.data());
  counts_.repeats.push_back(path + " is the directory " + again);
}

// No gap in the inventory: the pair is only noted, and neither directory is marked missing or kept
// from being listed.
void Crawl::sameDirectory(const RemoteDir* dir, const RemoteDir* first, std::string_view unique) {
  SameDirectory same;
  fullPath(dir, same.path);
  fullPath(first, same.sameAs);
  tracef(TraceBasic, "Directory %s is %s (unique %.*s): both listed", same.path.c_str(), same.sameAs.c_str(),
         static_cast<int>(unique.size()), unique.data());
  counts_.sameDirectories.push_back(std::move(same));
}

void Crawl::permRefused(const RemoteDir* dir) {
  directoryMissing(dir, MissingReason::Unreadable, "its perm fact allows no listing");
  tracef(TraceBasic, "Can't read directory %s (its perm fact allows no listing)", missing_.back().path.c_str());
}

void Crawl::notUnderstood(const RemoteDir* listed, std::string_view serverLine) {
  ++counts_.notUnderstood;
  LineNotUnderstood l;
  if (listed != nullptr) fullPath(listed, l.directory);
  l.line = std::string(serverLine);
  tracef(TraceBasic, "Listing line not understood in %s: %s", l.directory.c_str(), l.line.c_str());
  if (notUnderstood_.size() < KeptLinesNotUnderstood) notUnderstood_.push_back(std::move(l));
}

bool Crawl::leftOut(const RemoteDir* dir) {
  // Answering true for every subdirectory keeps them all out of the walk, and they are not counted
  // as excluded.
  if (checkOnly_) return true;  // the start's own listing is all a check asks for
  if (exclusion_.empty() || dir == nullptr) return false;
  int depth = 0;
  // Depth is the number of parents: with start, a and b nested, a is at 1 and b at 2, so a
  // MaxDepth of 2 lists a but not b.
  for (const RemoteNode* a = dir->parent; a != nullptr; a = a->parent) ++depth;
  fullPath(dir, excludedPath_);
  if (!exclusion_.leavesOut(excludedPath_, depth)) return false;
  ++counts_.excluded;
  tracef(TraceBasic, "Directory %s excluded: reported, not listed", excludedPath_.c_str());
  return true;
}
