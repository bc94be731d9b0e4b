// Host lookups through the event loop: the completion message carries the
// task handle and the error, and the entry holds the canonical name and the
// first IPv4 address. Everything resolves from /etc/hosts or fails inside
// the resolver, so no query leaves the machine.
#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "platform/lookup.h"
#include "platform_fixture.h"

namespace plat::testing {
namespace {

// A label longer than 63 bytes is refused by the resolver before any query.
const std::string Unresolvable = std::string(64, 'x') + ".invalid";

class Lookups : public RecordingWindow {
 protected:
  std::uint32_t lookupMessage = 0;
  void SetUp() override {
    RecordingWindow::SetUp();
    lookupMessage = registerWindowMessage("torvane-test-lookup");
  }
  // The one completion of `task`; fails the test if it does not come.
  Seen completion(TaskHandle task) {
    EXPECT_TRUE(pumpUntil([&] { return !done(task).empty(); }));
    std::vector<Seen> all = done(task);
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? Seen{} : all[0];
  }
  std::vector<Seen> done(TaskHandle task) const {
    std::vector<Seen> out;
    for (const Seen& s : seenOf(lookupMessage))
      if (s.wParam == task) out.push_back(s);
    return out;
  }
};

std::uint32_t address(const char* dotted) { return ::inet_addr(dotted); }

struct ByName {
  const char* name;
  const char* officialName;
  const char* firstAddress;
};

TEST_F(Lookups, NameGivesCanonicalNameAndFirstAddress) {
  const ByName cases[] = {
      {"localhost", "localhost", "127.0.0.1"},
      {"127.0.0.1", "127.0.0.1", "127.0.0.1"},  // a dotted address resolves to itself
  };
  for (const ByName& c : cases) {
    HostEntry entry;
    TaskHandle task = asyncGetHostByName(window, lookupMessage, c.name, &entry);
    ASSERT_NE(task, 0u) << c.name;
    Seen s = completion(task);
    EXPECT_EQ(selectError(s.lParam), 0u) << c.name;
    EXPECT_EQ(selectEvent(s.lParam), sizeof(HostEntry)) << c.name;
    EXPECT_STREQ(entry.officialName, c.officialName);
    EXPECT_EQ(entry.firstAddress, address(c.firstAddress)) << c.name;
  }
}

TEST_F(Lookups, AddressGivesItsName) {
  HostEntry entry;
  TaskHandle task = asyncGetHostByAddr(window, lookupMessage, address("127.0.0.1"), &entry);
  ASSERT_NE(task, 0u);
  Seen s = completion(task);
  EXPECT_EQ(selectError(s.lParam), 0u);
  EXPECT_STREQ(entry.officialName, "localhost");
  EXPECT_EQ(entry.firstAddress, address("127.0.0.1"));
}

TEST_F(Lookups, UnknownNameCompletesWithAPositiveErrorAndLeavesTheEntry) {
  HostEntry entry;
  std::strcpy(entry.officialName, "untouched");
  TaskHandle task = asyncGetHostByName(window, lookupMessage, Unresolvable.c_str(), &entry);
  ASSERT_NE(task, 0u);
  Seen s = completion(task);
  EXPECT_GT(selectError(s.lParam), 0u);
  EXPECT_STREQ(entry.officialName, "untouched");
}

TEST_F(Lookups, ConcurrentLookupsHaveTheirOwnHandles) {
  HostEntry first, second;
  TaskHandle a = asyncGetHostByName(window, lookupMessage, "localhost", &first);
  TaskHandle b = asyncGetHostByName(window, lookupMessage, Unresolvable.c_str(), &second);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_NE(a, b);
  EXPECT_EQ(selectError(completion(a).lParam), 0u);
  EXPECT_NE(selectError(completion(b).lParam), 0u);
}

TEST_F(Lookups, NoTaskWithoutAWindowOrAnEntry) {
  HostEntry entry;
  EXPECT_EQ(asyncGetHostByName(NullWindow, lookupMessage, "localhost", &entry), 0u);
  EXPECT_EQ(asyncGetHostByName(window, lookupMessage, "localhost", nullptr), 0u);
  EXPECT_EQ(asyncGetHostByName(window, lookupMessage, nullptr, &entry), 0u);
  EXPECT_EQ(asyncGetHostByAddr(NullWindow, lookupMessage, address("127.0.0.1"), &entry), 0u);
}

TEST_F(Lookups, LookupEndingAfterItsWindowIsGoneTouchesNothing) {
  auto entry = std::make_unique<HostEntry>();
  std::strcpy(entry->officialName, "untouched");
  Hwnd other = createWindow(ClassName, "other");
  ASSERT_NE(asyncGetHostByName(other, lookupMessage, "localhost", entry.get()), 0u);
  destroyWindow(other);
  HangGuard guard;
  Message m;
  EXPECT_EQ(getMessage(m), -1) << "the lookup ends, and nothing is posted for it";
  EXPECT_STREQ(entry->officialName, "untouched");
  EXPECT_TRUE(seenOf(lookupMessage).empty());
}

}  // namespace
}  // namespace plat::testing
