// Addresses of either family: the text forms taken and given back, and what
// counts as the same host.
#include "platform/net_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using plat::NetAddress;

TEST(NetAddress, TextFormsOfBothFamilies) {
  struct Case {
    const char* text;
    bool taken;
    bool ipv6;
    const char* shown;  // the text given back
  };
  const Case cases[] = {
      {"127.0.0.1", true, false, "127.0.0.1"},
      {"::1", true, true, "::1"},
      {"2001:DB8:0:0:0:0:0:1", true, true, "2001:db8::1"},
      {"::ffff:10.0.0.1", true, true, "::ffff:10.0.0.1"},
      {"127.1", false, false, ""},  // the standard form only
      {"localhost", false, false, ""},
      {"", false, false, ""},
      {"1.2.3.4.5", false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    NetAddress a;
    ASSERT_EQ(NetAddress::fromText(c.text, 2121, a), c.taken);
    if (!c.taken) continue;
    EXPECT_EQ(a.isIpv6(), c.ipv6);
    EXPECT_EQ(a.isIpv4(), !c.ipv6);
    EXPECT_EQ(a.text(), c.shown);
    EXPECT_EQ(a.port(), 2121);
  }
}

// The host setting takes what the classic resolver takes, and a name or the
// broadcast address goes to the lookup instead.
TEST(NetAddress, Ipv4TextAsTheClassicResolverReadsIt) {
  NetAddress a;
  ASSERT_TRUE(NetAddress::fromIpv4Text("127.1", 21, a));
  EXPECT_EQ(a.text(), "127.0.0.1");
  EXPECT_EQ(a.ipv4NetOrder(), htonl(INADDR_LOOPBACK));
  EXPECT_EQ(a.ipv4Bytes()[0], 127);
  EXPECT_EQ(a.ipv4Bytes()[3], 1);
  EXPECT_FALSE(NetAddress::fromIpv4Text("255.255.255.255", 21, a));
  EXPECT_FALSE(NetAddress::fromIpv4Text("ftp.example.test", 21, a));
  EXPECT_FALSE(NetAddress::fromIpv4Text("::1", 21, a));
  EXPECT_FALSE(NetAddress::fromIpv4Text(std::string(200, '1'), 21, a));  // longer than any address
}

TEST(NetAddress, SameHostIgnoresPortsNotFamilies) {
  NetAddress a, b, c, d;
  ASSERT_TRUE(NetAddress::fromText("127.0.0.1", 21, a));
  ASSERT_TRUE(NetAddress::fromText("127.0.0.1", 20, b));
  ASSERT_TRUE(NetAddress::fromText("::ffff:127.0.0.1", 21, c));
  ASSERT_TRUE(NetAddress::fromText("127.0.0.2", 21, d));
  EXPECT_TRUE(a.sameHost(b));
  EXPECT_FALSE(a.sameHost(c));  // a mapped address is another family
  EXPECT_FALSE(a.sameHost(d));
  EXPECT_FALSE(NetAddress{}.sameHost(NetAddress{}));
  EXPECT_TRUE(NetAddress{}.empty());
  EXPECT_EQ(NetAddress{}.text(), "");
  EXPECT_EQ(NetAddress::anyIpv4(13397).text(), "0.0.0.0");
}

}  // namespace
