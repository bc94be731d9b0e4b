// The kinds of server the login tells apart by SYST and HELP. The listing
// reader picks its columns by kind and the report header names it; the
// numbers appear in trace lines, so they are fixed.
#pragma once
#include <cstdint>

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
