#include "ftp/client_state.h"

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
    case AwaitMlstRoot: return "AwaitMlstRoot";
  }
  return "?";
}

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
    case AwaitDirStyle:
    case TlsHandshake:
    case AwaitWork: return Before;
    case StartListing:
    case Finished:
    case AwaitFeat:
    case AwaitOptsUtf8:
    case AwaitOptsMlst:
    case AwaitMlstRoot:
    case RetryPause: return Listing;
    case AwaitPort:
    case AwaitList:
    case AwaitCwd:
    case AwaitCwdCheck:
    case AwaitEpsv:
    case AwaitPasv:
    case AwaitDataConnect:
    case AwaitAbort: return Transfer;
  }
  return Before;
}
