// The in-memory tree of everything a crawl found: one list of directories in
// creation order, which is also the breadth-first crawl order, each with a
// parent link from which its full path is built.
//
// Files are not kept: nothing reads a file's node after its report line has
// been written, so each file lives in one scratch node until the next entry.
// This keeps memory per entry to what the breadth-first walk needs.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

constexpr std::size_t DateTextSize = 11;  // mm/dd/yyyy
constexpr std::size_t TimeTextSize = 6;   // hh:mm or "  :  "

class RemoteNode {
 public:
  virtual int isDirectory() const = 0;

  std::string name;  // every byte the listing gave, NUL included
  RemoteNode* parent = nullptr;
  RemoteNode* next = nullptr;
  RemoteNode* previous = nullptr;
  char dateText[DateTextSize] = {};
  char timeText[TimeTextSize] = {};

 protected:
  RemoteNode(RemoteNode* parentNode, RemoteNode* previousNode);
  ~RemoteNode() = default;
};

class RemoteDir final : public RemoteNode {
 public:
  static constexpr std::uint16_t Listed = 1;
  RemoteDir(RemoteNode* parentNode, RemoteNode* previousNode);
  int isDirectory() const override { return 1; }
  std::uint16_t flags = 0;
  // A hash of the fields of the listing line that showed this directory, so
  // a listing that only repeats the directory itself can be recognised
  // (0 for the root, which no line showed).
  std::uint64_t signature = 0;
  // A hash of this directory's whole listing (0 until it has been listed),
  // so a listing that repeats an ancestor's is known as a loop.
  std::uint64_t listingHash = 0;
  // The server's `unique` value, where it gave one: every path to one
  // directory points at the same text, so comparing pointers compares them.
  const std::string* unique = nullptr;
};

class RemoteFile final : public RemoteNode {
 public:
  RemoteFile(RemoteNode* parentNode, RemoteNode* previousNode);
  int isDirectory() const override { return 0; }
  std::uint64_t size = 0;  // any size a server lists
};

// An ancestor is followed by '/' in a path unless its name already ends in
// one (the root's "/"); an empty name has no last character and so gets one.
bool needsSlash(std::string_view name);
// Writes the full path of `node` into `out`, whole, however long.
void fullPath(const RemoteNode* node, std::string& out);
std::string fullPath(const RemoteNode* node);

// Storage and the three tree pointers. Directories have stable addresses
// for the whole run; the file node is reused for every file.
class RemoteTree {
 public:
  RemoteTree() = default;
  // Nodes point at each other; a copy would point into the original.
  RemoteTree(const RemoteTree&) = delete;
  RemoteTree& operator=(const RemoteTree&) = delete;

  RemoteDir* root = nullptr;
  RemoteDir* cursor = nullptr;  // the directory handed out last; the walk goes on from it
  RemoteNode* tail = nullptr;   // the newest directory in the list

  // Where the walk starts, "/" unless told before the first nextDirectory:
  // the root node is named by the whole path, so every path below it is
  // full. At most MaxStartPathLength bytes (the Path setting's limit);
  // false, and nothing changed, beyond.
  static constexpr std::size_t MaxStartPathLength = 255;
  bool startAt(std::string_view path);
  const std::string& startPath() const { return startPath_; }

  // The next unlisted directory (the cursor from then on), or null when none
  // is left now. The first call creates the root. After a null, a later call
  // finds directories added since. Its path is fullPath's.
  RemoteDir* nextDirectory();

  // New entries under `parent` (the cursor when none is named). The
  // directory joins the crawl list; the file is valid until the next addFile.
  RemoteDir* addDirectory() { return addDirectory(cursor); }
  RemoteDir* addDirectory(RemoteDir* parent);
  RemoteFile* addFile() { return addFile(cursor); }
  RemoteFile* addFile(RemoteDir* parent);

  std::size_t directoryCount() const { return dirs_.size(); }

  // Marks the directories added since `first` as listed, so they are never
  // handed out: the listing they came from repeats one seen before.
  void skipDirectoriesSince(std::size_t first);
  // `dir` is never handed out: what its listing would give is known already.
  void keepOut(RemoteDir* dir);
  // Directories found and neither handed out nor kept out yet.
  std::size_t waitingCount() const { return dirs_.size() - settled_; }

  // A server's `unique` value names one directory whatever the path it is
  // reached by. Gives `dir` its value and tells where else it stands: an
  // ancestor holding it makes `dir` a loop (a directory cannot hold itself);
  // otherwise `other` is the first directory that showed it, null when
  // `dir` is the first. `dir` must stay in the tree.
  struct UniqueMatch {
    const RemoteDir* ancestor = nullptr;  // the nearest one
    const RemoteDir* other = nullptr;
  };
  UniqueMatch noteUnique(std::string_view unique, RemoteDir* dir);
  // The walk's start's own value (MLST <Path>), so a link back to it is
  // known as the root; taken once, before the root is made or after.
  void setRootUnique(std::string_view unique);

 private:
  std::deque<RemoteDir> dirs_;
  std::string startPath_ = "/";
  std::size_t settled_ = 0;  // directories marked Listed
  // Where the walk goes on once the cursor has run out: the newest directory
  // then, every one before it handed out.
  RemoteNode* scanFrom_ = nullptr;
  std::unordered_map<std::string, const RemoteDir*> uniques_;  // node-based: keys stay in place
  std::string rootUnique_;  // given before the root was made
  RemoteFile scratchFile_{nullptr, nullptr};
};
