// The scratch file: it leaves no name in its folder, reads back exactly
// what was written where it was written, and says so when a read would
// reach past its end.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/files.h"

namespace {

TEST(ScratchFile, HasNoNameAndReadsBackWhatWasWritten) {
  char pattern[] = "/tmp/torvane-scratch-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  {
    plat::File scratch;
    ASSERT_EQ(plat::openTemporary(folder, scratch), 0);
    EXPECT_TRUE(std::filesystem::is_empty(folder)) << "nothing to clean up after a killed run";
    ASSERT_EQ(plat::writeWhole(scratch, "abcdef"), 0);
    ASSERT_EQ(plat::writeWhole(scratch, "ghij"), 0);

    std::string out = ">";
    EXPECT_EQ(plat::readAt(scratch, 4, 4, out), 0);
    EXPECT_EQ(out, ">efgh") << "appended, from the offset given";
    EXPECT_EQ(plat::readAt(scratch, 8, 3, out), EIO) << "two bytes left, three asked for";
    EXPECT_EQ(out, ">efgh") << "nothing of a short read stays";
  }
  plat::File none;
  EXPECT_EQ(plat::openTemporary(folder + "/missing", none), ENOENT);
  EXPECT_FALSE(none.isOpen());
  std::filesystem::remove_all(folder);
}

}  // namespace
