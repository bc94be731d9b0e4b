// The resolver's addresses: a name's addresses of both families are tried
// one after another, and an IPv6 literal, with or without brackets, is the
// one address to connect to.
#include "ftp/host_resolver.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/event_loop.h"

#include "tests/unit/client_fixture.h"

namespace fixture {
namespace {

// Takes the lookup's answer in the session's place.
struct Lookups final : plat::LookupHandler {
  void lookupDone(plat::TaskHandle, unsigned) override { plat::stopLoop(); }
  plat::CallTarget life;
};

// The lookup's own completion: until it has come, its task holds memory.
void waitForLookup() { plat::runLoop(); }

TEST(HostResolver, EachAddressOfANameInTurnThenNone) {
  Lookups lookups;
  HostResolver r;
  ASSERT_EQ(r.start(&lookups, &lookups.life, nullptr, nullptr, "two.example.invalid", 2121), 1);
  waitForLookup();
  // What the lookup gives: IPv6 first, then IPv4.
  r.hostEntry = plat::HostEntry{};
  std::strcpy(r.hostEntry.officialName, "two.example.invalid");
  ASSERT_TRUE(plat::NetAddress::fromText("::1", 0, r.hostEntry.addresses[0]));
  ASSERT_TRUE(plat::NetAddress::fromText("127.0.0.1", 0, r.hostEntry.addresses[1]));
  r.hostEntry.addressCount = 2;
  ASSERT_EQ(r.lookupDone(r.lookupHandle, 0), 1);
  EXPECT_STREQ(r.addressText, "::1");
  EXPECT_TRUE(r.endpoint.isIpv6());
  EXPECT_EQ(r.endpoint.port(), 2121);
  ASSERT_TRUE(r.nextAddress());
  EXPECT_STREQ(r.addressText, "127.0.0.1");
  EXPECT_EQ(r.endpoint.port(), 2121);
  EXPECT_FALSE(r.nextAddress());
  EXPECT_STREQ(r.addressText, "127.0.0.1");
  drainMessages();
}

TEST(HostResolver, Ipv6LiteralsWithAndWithoutBrackets) {
  for (const char* host : {"::1", "[::1]", "[0:0::1]"}) {
    SCOPED_TRACE(host);
    Lookups lookups;
    HostResolver r;
    ASSERT_EQ(r.start(&lookups, &lookups.life, nullptr, nullptr, host, 21), 1);
    EXPECT_TRUE(r.endpoint.isIpv6());
    EXPECT_STREQ(r.addressText, "::1");
    EXPECT_EQ(r.lookupHandle, 0u);  // no name lookup
    EXPECT_FALSE(r.nextAddress());
    waitForLookup();  // the name of the address, for the titles
  }
}

}  // namespace
}  // namespace fixture
