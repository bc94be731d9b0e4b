// What a session asks of the run it works for: the next directory to list,
// where a listing's entries go, and what became of a directory it could not
// list. The crawl implements it; a session never touches the tree or the
// report itself.
#pragma once
#include <string_view>

#include "tree/listing_normaliser.h"
#include "tree/remote_tree.h"
#include "tree/server_kind.h"

// Who the session talks to, for the report header.
struct ServerIdentity {
  std::string_view hostName;
  std::string_view addressText;
  std::string_view user;
  ServerKind kind = KindUnknown;
};

class DirectorySource {
 public:
  // A session joins the run; its number names it in the calls below.
  virtual int addSession() = 0;

  // The next directory nobody has listed, or null when none is left now.
  virtual RemoteDir* nextDirectory() = 0;
  // Its full path; valid until the next call of either.
  virtual const char* pathOf(const RemoteDir* dir) = 0;

  // Login and detection are done: the report can say whom it lists.
  virtual void serverIdentified(const ServerIdentity& server) = 0;
  // The output could not be written: the run must send nothing more.
  virtual bool outputFailed() const = 0;

  // A listing of `listed` for session `session`, entry by entry.
  virtual void listingOpened(int session, RemoteDir* listed) = 0;
  // `line` is the server's line the entry was read from; valid for the call.
  virtual void listingEntry(int session, RemoteDir* listed, const ListingEntry& entry, std::string_view line) = 0;
  virtual void listingClosed(int session, RemoteDir* listed) = 0;

  // A directory left out: the server refused it, or it was given up (no
  // data connection after every retry, or a path too long to send).
  virtual void directoryRefused() = 0;
  // A listing is tried again after 425 (no data connection).
  virtual void listingRetried() = 0;
  virtual void directoryGivenUp() = 0;

  // The session found nothing left to list. True when it was the last one
  // at work, so the run is complete; the end marker is written then.
  virtual bool sessionFinished(int session) = 0;

 protected:
  ~DirectorySource() = default;
};
