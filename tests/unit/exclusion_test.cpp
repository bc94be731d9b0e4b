// Exclude patterns against full paths, and the depth limit.
#include "crawl/exclusion.h"

#include <gtest/gtest.h>

namespace {

struct PatternCase {
  const char* pattern;
  const char* path;
  bool matches;
};

const PatternCase PatternCases[] = {
    // Anchored at the root: the whole path.
    {"/pub/cache", "/pub/cache", true},
    {"/pub/cache", "/pub/cache2", false},
    {"/pub/cache", "/srv/pub/cache", false},
    {"/pub/cache/", "/pub/cache", true},  // a trailing '/' says directory, as every one left out is
    // '*' stays within one name.
    {"/pub/*", "/pub/cache", true},
    {"/pub/*", "/pub/cache/objects", false},
    {"/pub/*.d", "/pub/conf.d", true},
    {"/pub/*.d", "/pub/x/conf.d", false},
    {"/*/tmp", "/a/tmp", true},
    {"/*/tmp", "/a/b/tmp", false},
    // '**' crosses names, and may stand for none.
    {"/pub/**", "/pub/cache/objects", true},
    {"/pub/**", "/pub", false},
    {"/**/tmp", "/a/b/tmp", true},
    {"/**tmp", "/tmp", true},
    {"/a/**/z", "/a/z", false},  // the two slashes stay
    {"/a/**/z", "/a/b/c/z", true},
    // '?' is one byte of a name.
    {"/v?", "/v1", true},
    {"/v?", "/v/", false},
    {"/v?", "/v12", false},
    // Without a leading '/': the path's last names, at any depth.
    {"cache", "/cache", true},
    {"cache", "/pub/cache", true},
    {"cache", "/pub/mycache", false},
    {"cache", "/pub/cache/objects", false},
    {"cache/objects", "/pub/cache/objects", true},
    {"*.git", "/src/torvane.git", true},
    {"node_*", "/web/app/node_modules", true},
    // Bytes as the server sent them; blanks are no separators.
    {"/with blank", "/with blank", true},
    {"/gr\xC3\xBC*", "/gr\xC3\xBC\xC3\x9F" "e", true},
    {"", "/anything", false},
};

TEST(Exclusion, PatternsMatchFullPaths) {
  for (const PatternCase& c : PatternCases) {
    EXPECT_EQ(matchesPattern(c.pattern, c.path), c.matches) << c.pattern << " against " << c.path;
  }
}

// Stars against a long path cost their product, never an exponent.
TEST(Exclusion, ManyStarsAgainstALongPathEndQuickly) {
  const std::string path = "/" + std::string(4000, 'a');
  EXPECT_FALSE(matchesPattern("/*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b", path));
  EXPECT_FALSE(matchesPattern("/**a**a**a**a**a**a**a**a**a**a**a**b", path));
}

TEST(Exclusion, DepthAndPatternsTogether) {
  const Exclusion none;
  EXPECT_TRUE(none.empty());
  EXPECT_FALSE(none.leavesOut("/a/b/c/d/e", 5));

  const Exclusion depth({}, 2);
  EXPECT_FALSE(depth.leavesOut("/a", 1));
  EXPECT_TRUE(depth.leavesOut("/a/b", 2));
  EXPECT_TRUE(depth.leavesOut("/a/b/c", 3));

  const Exclusion both({"/pub/cache", "tmp"}, 3);
  EXPECT_TRUE(both.leavesOut("/pub/cache", 2));
  EXPECT_TRUE(both.leavesOut("/x/tmp", 2));
  EXPECT_FALSE(both.leavesOut("/pub/docs", 2));
  EXPECT_TRUE(both.leavesOut("/pub/docs/deep", 3));
}

}  // namespace
