// Asynchronous host lookups on the event loop's thread pool. The end is told
// to the handler as a deferred call: the task's handle and its error (0
// success, a positive number on failure). A failure's number is the
// resolver's code negated: 3000-3014 (3008: the name is not known, 3007: no
// address), or an errno value.
#pragma once
#include <cstdint>

#include "platform/deferred_calls.h"
#include "platform/net_address.h"
#include "platform/types.h"

namespace plat {

constexpr unsigned HostNameSize = 256;
// Addresses kept of one name: more are of no use to a connect that tries
// them one after another.
constexpr unsigned MaxHostAddresses = 8;

struct HostEntry {
  char officialName[HostNameSize] = {};  // canonical name, NUL-terminated
  std::uint32_t firstAddress = 0;        // first IPv4 address, network order; 0 for none
  // Every address of either family, in the resolver's order, port 0.
  NetAddress addresses[MaxHostAddresses];
  unsigned addressCount = 0;
};

// Told of a lookup's end, as a deferred call: the task's handle and 0, or
// the error number (see above). `out` is filled before.
class LookupHandler {
 public:
  virtual void lookupDone(TaskHandle task, unsigned error) = 0;

 protected:
  ~LookupHandler() = default;
};

// A name's addresses, or an address's name, for `handler` while `owner`
// lives; `out` must live as long as the owner. 0 when no task could start.
TaskHandle lookUpName(LookupHandler& handler, const CallTarget& owner, const char* name, HostEntry* out);
TaskHandle lookUpAddress(LookupHandler& handler, const CallTarget& owner, const NetAddress& address,
                         HostEntry* out);

// The resolver's or the system's words for a lookup's error number.
const char* lookupErrorText(unsigned error);

}  // namespace plat
