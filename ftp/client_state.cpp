/*
 * Maps a control-connection state to its name for the trace, to the traits the session's
 * bookkeeping goes by, and to the operation it belongs to. Each mapping is a plain switch that
 * keeps no state, and a value outside the enum falls past the cases to a fallback. Traits and
 * owners divide the states differently, so a new state needs its place in each switch.
 */
#include "ftp/client_state.h"

#include "output/trace_log.h"

const char* clientStateName(ClientState state) {
  switch (state) {
    case Idle: return "Idle";
    case AwaitGreeting: return "AwaitGreeting";
    case AwaitUser: return "AwaitUser";
    case AwaitPass: return "AwaitPass";
    case AwaitAcct: return "AwaitAcct";
    case AwaitSyst: return "AwaitSyst";
    case AwaitHelp: return "AwaitHelp";
    case AwaitPort: return "AwaitPort";
    case AwaitDirStyle: return "AwaitDirStyle";
    case StartListing: return "StartListing";
    case AwaitList: return "AwaitList";
    case Finished: return "Finished";
    case AwaitCwd: return "AwaitCwd";
    case AwaitFeat: return "AwaitFeat";
    case AwaitOptsUtf8: return "AwaitOptsUtf8";
    case AwaitOptsMlst: return "AwaitOptsMlst";
    case AwaitCwdCheck: return "AwaitCwdCheck";
    case RetryPause: return "RetryPause";
    case AwaitEpsv: return "AwaitEpsv";
    case AwaitPasv: return "AwaitPasv";
    case AwaitDataConnect: return "AwaitDataConnect";
    case AwaitAbort: return "AwaitAbort";
    case AwaitAuth: return "AwaitAuth";
    case TlsHandshake: return "TlsHandshake";
    case AwaitPbsz: return "AwaitPbsz";
    case AwaitProt: return "AwaitProt";
    case AwaitWork: return "AwaitWork";
    case AwaitPwd: return "AwaitPwd";
    case AwaitMlstRoot: return "AwaitMlstRoot";
    case AwaitEchoCheck: return "AwaitEchoCheck";
  }
  // Reached by a number that is no state, such as 4, which the enum skips between AwaitPass and
  // AwaitAcct.
  return "?";
}

// The groups follow meaning, not number or owner: AwaitFeat (14) counts only listing progress
// although ownerOf gives it to the login.
StateTraits traitsOf(ClientState state) {
  constexpr StateTraits Login{true, false, false};
  constexpr StateTraits Before{false, false, false};
  constexpr StateTraits Listing{false, true, false};
  constexpr StateTraits Transfer{false, true, true};
  switch (state) {
    case AwaitGreeting:
    case AwaitUser:
    case AwaitPass:
    case AwaitAcct:
    case AwaitAuth:
    case AwaitPbsz:
    case AwaitProt: return Login;
    case Idle:
    case AwaitSyst:
    case AwaitHelp:
    case AwaitPwd:
    case AwaitDirStyle:
    case TlsHandshake:
    // The listing owns AwaitWork, yet no trait is set: a session waiting there has no transfer
    // that could stall.
    case AwaitWork: return Before;
    case StartListing:
    case Finished:
    case AwaitFeat:
    case AwaitOptsUtf8:
    case AwaitOptsMlst:
    case AwaitMlstRoot:
    // No transfer runs during RetryPause, so a timeout in it is not taken for a stalled listing.
    case RetryPause: return Listing;
    case AwaitPort:
    case AwaitList:
    case AwaitCwd:
    case AwaitCwdCheck:
    case AwaitEchoCheck:
    case AwaitEpsv:
    case AwaitPasv:
    case AwaitDataConnect:
    case AwaitAbort: return Transfer;
  }
  return Before;
}

Operation ownerOf(ClientState state) {
  switch (state) {
    case Idle: return Operation::Session;
    case AwaitGreeting:
    case TlsHandshake:
    case AwaitAuth:
    case AwaitPbsz:
    case AwaitProt:
    case AwaitUser:
    case AwaitPass:
    case AwaitAcct:
    case AwaitFeat:
    case AwaitOptsUtf8:
    case AwaitOptsMlst:
    case AwaitSyst:
    case AwaitHelp:
    case AwaitPwd:
    case AwaitMlstRoot:
    case AwaitDirStyle: return Operation::Login;
    // The login ends in it and the listing starts in it; the listing's.
    case StartListing:
    case AwaitPort:
    case AwaitList:
    case AwaitCwd:
    case AwaitCwdCheck:
    case AwaitEchoCheck:
    case RetryPause:
    case AwaitEpsv:
    case AwaitPasv:
    case AwaitDataConnect:
    case AwaitAbort:
    case AwaitWork:
    case Finished: return Operation::Listing;
  }
  return Operation::Session;
}

void traceStateChange(unsigned short handle, ClientState from, ClientState to) {
  // Tested first, so no name is looked up while state tracing is off.
  if (!traceOn(TraceStates)) return;
  // Handle 0x1a4 going from StartListing to AwaitPort gives "[01a4] State: StartListing (10) ->
  // AwaitPort (8)"; the numbers need not rise.
  tracef(TraceStates, "[%.4hx] State: %s (%d) -> %s (%d)", handle, clientStateName(from), static_cast<int>(from),
         clientStateName(to), static_cast<int>(to));
}
