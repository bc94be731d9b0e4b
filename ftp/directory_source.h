// What a session asks of the run it works for: the next directory to list,
// where a listing's entries go, and what became of a directory it could not
// list. The crawl implements it; a session never touches the tree or the
// report itself.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "output/summary.h"
#include "tree/listing_normaliser.h"
#include "tree/remote_tree.h"
#include "tree/server_kind.h"

struct DataModePolicy;

// Who the session talks to, for the report header.
struct ServerIdentity {
  std::string_view hostName;
  std::string_view addressText;
  std::string_view user;
  ServerKind kind = KindUnknown;
};

// Told once when a waiting session may find a directory to list, or when
// the crawl is over and it finds none for good.
class WorkWaiter {
 public:
  virtual void workReady() = 0;

 protected:
  ~WorkWaiter() = default;
};

// What one session learnt of the server that holds for every session of
// the run, beside its data connections and listing commands (DataModePolicy).
struct ListingLearnt {
  // The note that TLS would protect the password was given: one for the
  // run, however many sessions find it out.
  bool tlsHinted = false;
};

class DirectorySource {
 public:
  // A session joins the run; its number names it in the calls below.
  virtual int addSession() = 0;

  // The session is done with the directory it had; the next one nobody has
  // listed, or null when none is left now.
  virtual RemoteDir* nextDirectory(int session) = 0;
  // Listings of other sessions are under way and may bring directories: a
  // session that found none waits (awaitWork) instead of finishing, until
  // it is woken or lost.
  virtual bool listingsUnderWay() const = 0;
  virtual void awaitWork(int session, WorkWaiter& waiter) = 0;
  // Its full path; empty for none.
  virtual std::string pathOf(const RemoteDir* dir) const = 0;

  virtual ListingLearnt& learnt() = 0;
  // How the run's sessions make data connections and list: one for them all.
  virtual DataModePolicy& dataModes() = 0;

  // Where the walk starts (`Path`, "/" by default): its own MLST `unique`
  // value, lower-cased, comes back through rootUnique, so a link back to
  // it is known as the walk's root.
  virtual const std::string& startPath() const = 0;
  virtual void rootUnique(std::string_view unique) = 0;
  // Login and detection are done: the report can say whom it lists.
  virtual void serverIdentified(const ServerIdentity& server) = 0;
  // The output could not be written: the run must send nothing more.
  virtual bool outputFailed() const = 0;

  // A listing of `listed` for session `session`: its data connection
  // opened (whatever an earlier attempt gave is dropped), each entry with the
  // line it came from, and each line that gave no entry and is no known
  // non-entry. Nothing reaches the report before listingEnded.
  virtual void listingOpened(int session, RemoteDir* listed) = 0;
  virtual void listingEntry(int session, RemoteDir* listed, const ListingEntry& entry,
                            std::string_view serverLine) = 0;
  virtual void lineNotUnderstood(int session, RemoteDir* listed, std::string_view serverLine) = 0;
  // Entries the session's listing holds now, before it has ended.
  virtual std::size_t entriesHeld(int session) = 0;
  // The session's listing holds one directory alone, whose line repeats
  // `listed`'s own: its name, for the server to tell a real directory from
  // the echo by which some servers answer for one they cannot read; empty
  // for any other listing.
  virtual std::string echoHeld(int session, const RemoteDir* listed) = 0;
  // The listing ended well (transfer-complete reply and data close): its
  // entries go to the report together. Returns how many it gave.
  virtual std::size_t listingEnded(int session, RemoteDir* listed) = 0;
  // The listing broke off (425, a refusal): nothing it gave is kept.
  virtual void listingDropped(int session) = 0;
  // A listing is tried again.
  virtual void listingRetried() = 0;

  // A directory whose entries the inventory lacks, and why; `detail` is the
  // server's reply or the client's own words.
  virtual void directoryMissing(const RemoteDir* dir, MissingReason why, std::string_view detail) = 0;

  // The session lost its connection; it waits for work no more. Its
  // directory is listed again from its start, by whichever session asks
  // next, unless its listing ended already. `failedAttempts` counts the
  // failed attempts at it so far, the loss included when it was one; at
  // `retryLimit` (0: never) it is given up with `detail`, and true returned.
  virtual bool sessionLost(int session, int failedAttempts, int retryLimit, std::string_view detail) = 0;
  // The failed attempts at the directory the session was handed last, made
  // by sessions lost before it: its attempts go on from there.
  virtual int failedAttempts(int session) const = 0;

  // The session found nothing left to list. True when it was the last one
  // at work, so the run is complete; the end marker is written then.
  virtual bool sessionFinished(int session) = 0;

 protected:
  ~DirectorySource() = default;
};
