// The protocol's fixed numbers: client events, protocol states and server
// kinds. Their values appear in trace lines, so they are fixed.
#pragma once
#include <cstdint>

enum ClientEvent : std::uint32_t {
  EvConnect = 1,
  EvReply = 2,
  EvCommandSent = 3,
  EvControlClosed = 4,
  EvDataClosed = 5,
  EvListingDone = 6,
};

enum ClientState : std::int32_t {
  Idle = 0,           // no control connection yet
  AwaitGreeting = 1,  // connected, waiting for the greeting
  AwaitUser = 2,      // USER sent
  AwaitPass = 3,      // PASS sent
  AwaitAcct = 5,      // ACCT sent
  AwaitSyst = 6,      // SYST sent
  AwaitHelp = 7,      // HELP sent
  AwaitPort = 8,      // PORT sent, or skipped on Windows NT
  AwaitDirStyle = 9,  // SITE DIRSTYLE sent
  StartListing = 10,  // detection done; report opened, listing starting
  AwaitList = 11,     // LIST sent
  Finished = 12,      // no directory left; the end marker is due
  AwaitCwd = 13,      // CWD sent for a path LIST cannot take as an argument
};

enum ServerKind : std::int32_t {
  KindUnknown = 0,
  KindUnix = 1,
  KindClix = 2,
  KindWindowsNT = 3,
  KindIbmMvs = 4,
  KindQvt = 5,
  KindNcsa = 6,
  KindChamaleon = 7,
  KindMultinet = 8,
  KindVmsUcx = 9,
  KindUnixBsd = 10,
  KindUnixOsf1 = 11,
};

// "Unknown", "Unix", ... as the report header shows them.
const char* serverKindName(ServerKind kind);
