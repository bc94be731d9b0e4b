// The crawl order and the paths of the remote tree.
#include "tree/remote_tree.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

void name(RemoteNode* node, const std::string& text) { node->name = text; }

RemoteDir* dir(RemoteTree& tree, const std::string& text) {
  RemoteDir* d = tree.addDirectory();
  name(d, text);
  return d;
}

// The old text in the string shows that fullPath replaces its output instead of appending to it.
std::string pathOf(const RemoteNode* node) {
  std::string out = "stale";
  fullPath(node, out);
  return out;
}

std::string next(RemoteTree& tree) {
  const RemoteDir* d = tree.nextDirectory();
  return d == nullptr ? "(null)" : pathOf(d);
}

TEST(RemoteTree, EmptyTreeGivesRootOnceAndThenNothing) {
  RemoteTree tree;
  EXPECT_EQ(tree.cursor, nullptr);
  EXPECT_EQ(next(tree), "/");
  ASSERT_NE(tree.root, nullptr);
  EXPECT_EQ(tree.cursor, tree.root);
  EXPECT_NE(tree.root->flags & RemoteDir::Listed, 0);
  EXPECT_EQ(pathOf(tree.cursor), "/");
  EXPECT_EQ(next(tree), "(null)");
  EXPECT_EQ(tree.cursor, nullptr);
  EXPECT_EQ(next(tree), "(null)");
  EXPECT_EQ(tree.cursor, nullptr);
}

TEST(RemoteTree, HandsOutDirectoriesBreadthFirstAndOnce) {
  RemoteTree tree;
  EXPECT_EQ(next(tree), "/");
  dir(tree, "a");
  RemoteFile* f = tree.addFile();
  name(f, "f");
  EXPECT_EQ(pathOf(f), "/f");  // a file in the root
  EXPECT_EQ(f->parent, tree.root);
  dir(tree, "b");

  EXPECT_EQ(next(tree), "/a");
  EXPECT_EQ(pathOf(tree.cursor), "/a");
  dir(tree, "c");
  EXPECT_EQ(pathOf(tree.cursor), "/a");  // adding does not move the cursor

  EXPECT_EQ(next(tree), "/b");
  EXPECT_EQ(next(tree), "/a/c");
  EXPECT_EQ(next(tree), "(null)");
  EXPECT_EQ(next(tree), "(null)");
  EXPECT_EQ(tree.directoryCount(), 4u);
}

// What --progress shows as queued: a directory kept out, by a loop's cut or
// by itself, no longer waits, and none is counted out twice.
TEST(RemoteTree, CountsTheDirectoriesStillWaiting) {
  RemoteTree tree;
  EXPECT_EQ(next(tree), "/");
  EXPECT_EQ(tree.waitingCount(), 0u);
  RemoteDir* a = dir(tree, "a");
  dir(tree, "b");
  dir(tree, "c");
  EXPECT_EQ(tree.waitingCount(), 3u);
  tree.keepOut(a);
  tree.keepOut(a);
  EXPECT_EQ(tree.waitingCount(), 2u);
  EXPECT_EQ(next(tree), "/b");
  EXPECT_EQ(tree.waitingCount(), 1u);
  const std::size_t before = tree.directoryCount();
  dir(tree, "d");
  dir(tree, "e");
  // c, d and e still wait, so the count falls from 3 to 0. a was kept out and b handed out before,
  // and neither may be subtracted again.
  tree.skipDirectoriesSince(before - 3);  // a, b and c are settled already
  EXPECT_EQ(tree.waitingCount(), 0u);
  EXPECT_EQ(next(tree), "(null)");
  EXPECT_EQ(tree.waitingCount(), 0u);
}

TEST(RemoteTree, FileIsNoCrawlEntry) {
  RemoteTree tree;
  next(tree);
  RemoteFile* f = tree.addFile();
  name(f, "only-a-file");
  f->size = 7;
  // A file is not linked into the crawl queue: the root stays its last element.
  EXPECT_EQ(tree.tail, tree.root);
  EXPECT_EQ(tree.root->next, nullptr);
  // The scratch file starts empty again.
  RemoteFile* g = tree.addFile();
  EXPECT_EQ(g->size, 0u);
  EXPECT_EQ(g->name[0], '\0');
  EXPECT_EQ(next(tree), "(null)");
}

TEST(RemoteTree, JoinsNamesWithOneSlash) {
  RemoteTree tree;
  next(tree);
  RemoteDir* slashed = dir(tree, "weird/");
  RemoteDir* empty = dir(tree, "");
  next(tree);
  RemoteDir* inner = dir(tree, "x");
  EXPECT_EQ(pathOf(tree.root), "/");
  EXPECT_EQ(pathOf(slashed), "/weird/");
  EXPECT_EQ(pathOf(inner), "/weird/x");  // no second slash after "weird/"
  next(tree);
  EXPECT_EQ(pathOf(tree.cursor), "/");
  RemoteDir* underEmpty = dir(tree, "y");
  EXPECT_EQ(underEmpty->parent, empty);
  EXPECT_EQ(pathOf(underEmpty), "//y");  // an empty name still gets its slash
}

TEST(RemoteTree, LongPathsComeOutWhole) {
  RemoteTree tree;
  next(tree);
  std::string expected;
  RemoteDir* deepest = nullptr;
  for (int level = 0; level < 20; ++level) {
    const std::string part = std::string(200, static_cast<char>('a' + level));
    deepest = dir(tree, part);
    expected += "/" + part;
    ASSERT_EQ(next(tree), expected);
  }
  EXPECT_EQ(pathOf(deepest).size(), 20u * 201u);
  EXPECT_EQ(pathOf(tree.cursor), expected);
}

TEST(RemoteTree, DirectoriesKeepTheirAddresses) {
  RemoteTree tree;
  next(tree);
  RemoteDir* first = dir(tree, "d0");
  // The pointer to d0 must survive 4999 further additions, because children store it as their
  // parent.
  for (int i = 1; i < 5000; ++i) dir(tree, "d" + std::to_string(i));
  EXPECT_EQ(pathOf(first), "/d0");
  EXPECT_EQ(next(tree), "/d0");
  RemoteDir* child = dir(tree, "in");
  EXPECT_EQ(child->parent, first);
  for (int i = 1; i < 5000; ++i) ASSERT_EQ(next(tree), "/d" + std::to_string(i));
  EXPECT_EQ(next(tree), "/d0/in");
}

// Names are bytes, whole: a NUL inside one and a name past 255 bytes come
// out in the path as they went in.
TEST(RemoteTree, NamesWithANulOrPast255BytesComeOutWhole) {
  RemoteTree tree;
  next(tree);
  const std::string nul("pub\0old", 7);
  const std::string longName(300, 'x');
  RemoteDir* a = dir(tree, nul);
  EXPECT_EQ(pathOf(a), "/" + nul);
  EXPECT_EQ(next(tree), "/" + nul);
  RemoteDir* b = dir(tree, longName);
  EXPECT_EQ(pathOf(b), "/" + nul + "/" + longName);
}

// A unique value names one directory whatever the path: held by an
// ancestor (the root's own from MLST /, given before or after the root is
// made), the path is a loop; held elsewhere, it is another path to it.
TEST(RemoteTree, AUniqueValueTellsALoopFromAnotherPath) {
  for (const bool rootFirst : {true, false}) {
    SCOPED_TRACE(rootFirst ? "root's value before the root" : "root's value after");
    RemoteTree tree;
    if (rootFirst) tree.setRootUnique("r");
    next(tree);
    if (!rootFirst) tree.setRootUnique("r");
    RemoteDir* links = dir(tree, "links-to-pub");
    RemoteDir* pub = dir(tree, "pub");
    RemoteDir* other = dir(tree, "other");
    EXPECT_EQ(tree.noteUnique("p", links).other, nullptr);
    const auto same = tree.noteUnique("p", pub);
    EXPECT_EQ(same.other, links);
    EXPECT_EQ(same.ancestor, nullptr);
    EXPECT_EQ(tree.noteUnique("o", other).other, nullptr);
    next(tree);  // /links-to-pub
    RemoteDir* back = dir(tree, "back");
    RemoteDir* up = dir(tree, "up");
    const auto loop = tree.noteUnique("p", back);
    EXPECT_EQ(loop.ancestor, links);
    EXPECT_EQ(loop.other, nullptr);
    EXPECT_EQ(tree.noteUnique("r", up).ancestor, tree.root);
    // The same value under the same name in another branch is no loop there.
    next(tree);  // /pub
    RemoteDir* again = dir(tree, "back");
    EXPECT_EQ(tree.noteUnique("p", again).ancestor, pub);
    next(tree);  // /other
    RemoteDir* toPub = dir(tree, "to-pub");
    const auto elsewhere = tree.noteUnique("p", toPub);
    EXPECT_EQ(elsewhere.ancestor, nullptr);
    EXPECT_EQ(elsewhere.other, links);
  }
}

}  // namespace
