/*
 * Gives a server kind's display text, using the enum's number as index, so the table must keep the
 * enum's order.
 */
#include "tree/server_kind.h"

#include <array>

const char* serverKindName(ServerKind kind) {
  static constexpr std::array<const char*, 12> names = {
      "Unknown", "Unix",     "Clix",     "Windows NT", "Ibm Mvs",         "Qvt",
      "Ncsa",    "Chamaleon", "Multinet", "Vms Ucx",    "Unix BSD-199103", "Unix OSF/1"};
  const auto index = static_cast<std::size_t>(kind);
  // A negative kind becomes a huge index and so also yields "Unknown".
  return index < names.size() ? names[index] : names[0];
}
