// How the run's sessions make their data connections and list, as the run
// has found so far: auto mode's verdict (active works, or the server cannot
// connect back); EPSV refused; PORT answered, and whether the listing's
// command may ride with it; MLSD refused or accepted, and LIST's options
// refused. One object for the run, owned by the crawl: what one session
// finds, the others know at once. What a session chose from its own login
// (the mode its data connections are in now, MLSD after its FEAT, the
// options for the kind its SYST named) is its listing attempt's, which
// applies the run's findings to it.
#pragma once
#include "ftp/session_options.h"

struct DataModePolicy {
  // Set from the first session's options; a replacement keeps what was found.
  bool started = false;
  // Mode=auto: what the first session to find out found, so that later
  // ones and replacements do not probe again.
  bool activeWorks = false;  // a data connection came in active mode
  bool passiveOnly = false;  // the server cannot connect back
  bool epsvRefused = false;  // PASV only from then on
  int epsvCode = 0;          // the refusal, for the message when PASV is refused too
  bool portAccepted = false;  // a PORT was answered 200
  bool portAlone = false;     // the server connected before it answered a PORT, or a
                              // PORT sent with the next command was refused, or that
                              // command refused out of step (503): never again
  bool passiveAlone = false;  // the same for EPSV or PASV sent with the next command
  ListingMode listing = ListingMode::Auto;
  bool noMlsd = false;        // the first MLSD was refused under ListingMode::Auto: LIST from then on
  bool mlsdAccepted = false;  // an MLSD has opened a listing: a later refusal is no fallback
  bool noListOptions = false;  // LIST refused its options at the root: none for the run

  void start(const SessionOptions& options) {
    if (started) return;
    started = true;
    listing = options.listing;
  }
  // After a session's FEAT: MLSD where it was asked for, or where auto mode
  // finds it offered.
  bool choosesMlsd(bool offered) const {
    return listing == ListingMode::Mlsd || (listing == ListingMode::Auto && offered);
  }
  // A PORT may carry the listing's command in the same write: the session's
  // active mode is settled and has worked in this run, and no server of this
  // run has refused it.
  bool mayPipeline(bool activeSettled) const { return activeSettled && portAccepted && !portAlone; }
};
