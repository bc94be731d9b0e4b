// The tree for ncdu: listings handed over breadth first, as the crawl hands
// them, come out nested depth first; what is missing is marked; names keep
// their bytes the way ncdu keeps them; and ncdu itself reads the file back.
#include "output/ncdu_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/support/ncdu_export.h"
#include "tests/unit/record_samples.h"

namespace {

constexpr const char* Host = "ftp.example.test";

struct Entry {
  RecordType type;
  std::string path;
  std::uint64_t size = 0;
  std::string name = {};  // when not what follows the last slash
};
// What one directory's listing gave, in its order.
using Listing = std::vector<Entry>;

ListingRecord recordOf(const Entry& e) {
  const std::string_view path = e.path;
  return {.path = path,
          .name = e.name.empty() ? path.substr(path.rfind('/') + 1) : std::string_view(e.name),
          .type = e.type,
          .size = e.size};
}

constexpr RecordType F = RecordType::File, D = RecordType::Directory, L = RecordType::Link,
                     O = RecordType::Other;

class NcduFileTest : public samples::ScratchFolderTest {
 protected:

  // Opens, hands over every listing a directory at a time, marks the
  // missing directories, and finishes.
  bool write(NcduFile& file, const std::vector<Listing>& listings, const std::vector<std::string>& missing = {}) {
    if (!file.open(dir_, Host)) return false;
    for (const Listing& listing : listings) {
      for (const Entry& e : listing) file.add(recordOf(e));
      if (!file.writeDirectory()) return false;
    }
    for (const std::string& path : missing) file.markIncomplete(path);
    return file.writeAndSync();
  }

  // The file without its first line, which holds the metadata.
  std::string tree(const NcduFile& file) const {
    const std::string text = contents(file.path());
    const std::size_t end = text.find('\n');
    EXPECT_TRUE(std::regex_match(text.substr(0, end),
                                 std::regex(R"(\[1,2,\{"progname":"torvane","progver":"[^"]+","timestamp":\d+\},)")))
        << text.substr(0, end);
    return end == std::string::npos ? text : text.substr(end + 1);
  }
};

struct TreeCase {
  const char* story;
  std::vector<Listing> listings;  // breadth first, as the crawl hands them over
  std::vector<std::string> missing;
  std::string tree;
};

const TreeCase TreeCases[] = {
    {"directories nest inside their parents though listed breadth first; an empty one that gave no listing "
     "stays empty; links and other non-files are marked as ncdu marks them",
     {{{D, "/a"}, {D, "/b"}, {F, "/f", 5}, {D, "/e"}, {L, "/l", 3}},
      {{F, "/a/x", 1}, {D, "/a/c"}},
      {{F, "/b/y", 2}},
      {{F, "/a/c/z", 7}, {O, "/a/c/p"}}},
     {},
     "[{\"name\":\"ftp://ftp.example.test/\"},\n"
     "{\"name\":\"f\",\"asize\":5,\"dsize\":5},\n"
     "{\"name\":\"l\",\"asize\":3,\"dsize\":3,\"notreg\":true},\n"
     "[{\"name\":\"a\"},\n"
     "{\"name\":\"x\",\"asize\":1,\"dsize\":1},\n"
     "[{\"name\":\"c\"},\n"
     "{\"name\":\"z\",\"asize\":7,\"dsize\":7},\n"
     "{\"name\":\"p\",\"asize\":0,\"dsize\":0,\"notreg\":true}]],\n"
     "[{\"name\":\"b\"},\n"
     "{\"name\":\"y\",\"asize\":2,\"dsize\":2}],\n"
     "[{\"name\":\"e\"}]]]\n"},
    {"a refused directory, and a loop cut short after its own entries, carry the read error mark",
     {{{D, "/locked"}, {D, "/loop"}}, {{F, "/loop/f", 1}, {D, "/loop/loop"}}},
     {"/locked", "/loop"},
     "[{\"name\":\"ftp://ftp.example.test/\"},\n"
     "[{\"name\":\"locked\",\"read_error\":true}],\n"
     "[{\"name\":\"loop\",\"read_error\":true},\n"
     "{\"name\":\"f\",\"asize\":1,\"dsize\":1},\n"
     "[{\"name\":\"loop\"}]]]]\n"},
    {"a root that could not be listed is an empty tree marked so, never an empty server",
     {},
     {"/"},
     "[{\"name\":\"ftp://ftp.example.test/\",\"read_error\":true}]]\n"},
    {"names keep their bytes: not UTF-8 as they are, quotes and controls escaped",
     {{{F, "/caf\xE9", 1}, {F, "/say \"hi\" \\o/", 2, "say \"hi\" \\o/"}, {F, "/t\tn\n\x01\x7F", 3},
       {D, "/gr\xC3\xBC\xC3\x9F\xFF"}},
      {{F, "/gr\xC3\xBC\xC3\x9F\xFF/x", 4}}},
     {"/gr\xC3\xBC\xC3\x9F\xFF"},
     "[{\"name\":\"ftp://ftp.example.test/\"},\n"
     "{\"name\":\"caf\xE9\",\"asize\":1,\"dsize\":1},\n"
     "{\"name\":\"say \\\"hi\\\" \\\\o/\",\"asize\":2,\"dsize\":2},\n"
     "{\"name\":\"t\\tn\\n\\u0001\\u007f\",\"asize\":3,\"dsize\":3},\n"
     "[{\"name\":\"gr\xC3\xBC\xC3\x9F\xFF\",\"read_error\":true},\n"
     "{\"name\":\"x\",\"asize\":4,\"dsize\":4}]]]\n"},
    {"a directory whose name ends in a slash (IBM shows holders so) gets no second one in its entries' paths",
     {{{D, "/lib/", 0, "lib/"}}, {{F, "/lib/m", 9}}},
     {"/lib/"},
     "[{\"name\":\"ftp://ftp.example.test/\"},\n"
     "[{\"name\":\"lib/\",\"read_error\":true},\n"
     "{\"name\":\"m\",\"asize\":9,\"dsize\":9}]]]\n"},
    {"a listing handed over out of its directory's turn still lands in it",
     {{{D, "/a"}, {D, "/b"}}, {{F, "/b/y", 2}}, {{F, "/a/x", 1}}},
     {},
     "[{\"name\":\"ftp://ftp.example.test/\"},\n"
     "[{\"name\":\"a\"},\n"
     "{\"name\":\"x\",\"asize\":1,\"dsize\":1}],\n"
     "[{\"name\":\"b\"},\n"
     "{\"name\":\"y\",\"asize\":2,\"dsize\":2}]]]\n"},
};

TEST_F(NcduFileTest, ListingsBreadthFirstBecomeOneNestedTree) {
  for (const TreeCase& c : TreeCases) {
    NcduFile file;
    ASSERT_TRUE(write(file, c.listings, c.missing)) << c.story << ": " << file.error();
    EXPECT_EQ(file.path(), dir_ + "/RIVAZ/" + Host + ".ncdu.json");
    EXPECT_EQ(tree(file), c.tree) << c.story;
  }
}

TEST_F(NcduFileTest, TheRootOfAnAddressIsAUrl) {
  NcduFile file;
  ASSERT_TRUE(file.open(dir_, "::1")) << file.error();
  ASSERT_TRUE(file.writeAndSync()) << file.error();
  const std::string text = contents(file.path());
  EXPECT_NE(text.find("\n[{\"name\":\"ftp://[::1]/\"}]]\n"), std::string::npos) << text;
}

// Every awkward name, and a few thousand random ones, in a tree three deep,
// one listing too large for one read: ncdu loads the file and shows each
// entry by its exact bytes and size.
TEST_F(NcduFileTest, NcduReadsBackEveryNameAndSize) {
  if (!ncdu::installed()) GTEST_SKIP() << "ncdu missing (scripts/install-deps.sh installs it)";
  std::set<std::string> names;
  for (const std::string& sample : samples::roundTripNames()) {
    // A name holds neither NUL nor a slash; the tree keeps them out.
    std::string name = sample.substr(1);
    std::replace(name.begin(), name.end(), '\0', '0');
    std::replace(name.begin(), name.end(), '/', '|');
    if (!name.empty()) names.insert(name);
  }
  std::vector<Listing> listings(3);
  std::vector<std::string> expected = {"dir 0 0 ftp://ftp.example.test/", "dir 0 0 /d1", "dir 0 0 /d1/d2"};
  listings[0].push_back({D, "/d1"});
  listings[1].push_back({D, "/d1/d2"});
  std::uint64_t size = 0;
  int at = 0;
  for (const std::string& name : names) {
    const std::string folder = at % 3 == 0 ? "" : at % 3 == 1 ? "/d1" : "/d1/d2";
    const RecordType type = at % 7 == 0 ? L : F;
    listings[at % 3].push_back({type, folder + "/" + name, ++size});
    expected.push_back((type == L ? "notreg " : "file ") + std::to_string(size) + " " + std::to_string(size) +
                       " " + folder + "/" + name);
    ++at;
  }
  // And a listing larger than one read of the scratch file.
  for (int i = 0; i < 3000; ++i) {
    listings[0].push_back({F, "/padding-" + std::to_string(i), ++size});
    expected.push_back("file " + std::to_string(size) + " " + std::to_string(size) + " /padding-" + std::to_string(i));
  }
  NcduFile file;
  ASSERT_TRUE(write(file, listings)) << file.error();
  const ncdu::Walk walked = ncdu::walk(file.path());
  ASSERT_EQ(walked.status, 0) << "ncdu did not take " << file.path();
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(walked.lines.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(walked.lines[i], expected[i]) << samples::visible(walked.lines[i]) << " for "
                                            << samples::visible(expected[i]);
  }
}

// Until the end the file is empty: a torn run leaves nothing that ncdu or
// a person could take for the server.
TEST_F(NcduFileTest, NothingStandsInTheFileBeforeTheEnd) {
  NcduFile file;
  ASSERT_TRUE(file.open(dir_, Host));
  file.add(recordOf({D, "/a"}));
  file.add(recordOf({F, "/f", 1}));
  ASSERT_TRUE(file.writeDirectory());
  EXPECT_EQ(contents(file.path()), "");
  file.close();
  EXPECT_EQ(contents(file.path()), "");
  EXPECT_FALSE(file.isOpen());
}

ssize_t fullDisk(int, const void*, std::size_t) {
  errno = ENOSPC;
  return -1;
}

// Full for the ncdu file of host "full" only: its scratch file has room.
ssize_t fullForTheFile(int fd, const void* bytes, std::size_t size) {
  char target[4096];
  const ssize_t length = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
  if (length > 0 && std::string_view(target, static_cast<std::size_t>(length)).ends_with("/full.ncdu.json")) {
    errno = ENOSPC;
    return -1;
  }
  return ::write(fd, bytes, size);
}

TEST_F(NcduFileTest, AFailedWriteIsToldWithItsFileAndIsFinal) {
  {
    // The scratch file, during the run (a listing large enough to be
    // written at once) and at its end: the failure names the file it was for.
    plat::FileCalls calls = plat::systemFileCalls();
    calls.write = fullDisk;
    const plat::ScopedFileCalls noRoom(calls);
    const std::string error = "cannot write the scratch file of " + dir_ + "/RIVAZ/h.ncdu.json: No space left on device";
    NcduFile large;
    ASSERT_TRUE(large.open(dir_, "h"));
    for (int i = 0; i < 4000; ++i) large.add(recordOf({F, "/file-" + std::to_string(i), 1}));
    EXPECT_FALSE(large.writeDirectory());
    EXPECT_EQ(large.error(), error);
    EXPECT_FALSE(large.writeAndSync());
    EXPECT_TRUE(large.failed());

    NcduFile small;
    ASSERT_TRUE(small.open(dir_, "h"));
    small.add(recordOf({F, "/f", 1}));
    EXPECT_TRUE(small.writeDirectory()) << "small listings wait to be written together";
    EXPECT_FALSE(small.writeAndSync());
    EXPECT_EQ(small.error(), error);
  }
  {
    // The file itself, written at the end.
    plat::FileCalls calls = plat::systemFileCalls();
    calls.write = fullForTheFile;
    const plat::ScopedFileCalls noRoom(calls);
    NcduFile file;
    ASSERT_TRUE(file.open(dir_, "full"));
    file.add(recordOf({F, "/f", 1}));
    EXPECT_TRUE(file.writeDirectory()) << "the scratch file has room";
    EXPECT_FALSE(file.writeAndSync());
    EXPECT_EQ(file.error(), "cannot write " + dir_ + "/RIVAZ/full.ncdu.json: No space left on device");
  }
  {
    // Entries whose directory the file never saw: never put elsewhere.
    NcduFile file;
    ASSERT_TRUE(file.open(dir_, "h"));
    file.add(recordOf({F, "/nowhere/f", 1}));
    EXPECT_FALSE(file.writeDirectory());
    EXPECT_EQ(file.error(), "cannot write " + dir_ + "/RIVAZ/h.ncdu.json: no directory for the entries under /nowhere/");
  }
}

}  // namespace
