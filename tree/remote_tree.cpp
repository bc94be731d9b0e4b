#include "tree/remote_tree.h"

#include <cstring>

RemoteNode::RemoteNode(RemoteNode* parentNode, RemoteNode* previousNode)
    : parent(parentNode), previous(previousNode) {
  if (previous != nullptr) previous->next = this;
}

RemoteDir::RemoteDir(RemoteNode* parentNode, RemoteNode* previousNode)
    : RemoteNode(parentNode, previousNode) {}

RemoteFile::RemoteFile(RemoteNode* parentNode, RemoteNode* previousNode)
    : RemoteNode(parentNode, previousNode) {}

namespace {

std::size_t nameLength(const RemoteNode* node) { return node->name.size(); }

}  // namespace

bool needsSlash(std::string_view name) { return name.empty() || name.back() != '/'; }

std::string fullPath(const RemoteNode* node) {
  std::string out;
  fullPath(node, out);
  return out;
}

void fullPath(const RemoteNode* node, std::string& out) {
  out.clear();
  if (node == nullptr) return;
  // Measure first, then fill from the back: one allocation at most and no
  // limit on depth or length.
  std::size_t total = nameLength(node);
  for (const RemoteNode* a = node->parent; a != nullptr; a = a->parent) {
    const std::size_t n = nameLength(a);
    total += n + (needsSlash(a->name) ? 1 : 0);
  }
  out.resize(total);
  std::size_t pos = total;
  std::size_t n = nameLength(node);
  pos -= n;
  std::memcpy(out.data() + pos, node->name.data(), n);
  for (const RemoteNode* a = node->parent; a != nullptr; a = a->parent) {
    n = nameLength(a);
    if (needsSlash(a->name)) out[--pos] = '/';
    pos -= n;
    std::memcpy(out.data() + pos, a->name.data(), n);
  }
}

bool RemoteTree::startAt(std::string_view path) {
  if (path.empty() || path.size() > MaxStartPathLength || root != nullptr) return false;
  startPath_ = path;
  return true;
}

RemoteDir* RemoteTree::nextDirectory() {
  if (root == nullptr) {
    RemoteDir& made = dirs_.emplace_back(nullptr, nullptr);
    root = cursor = &made;
    tail = root;
    root->flags |= RemoteDir::Listed;
    settled_ = 1;
    root->name.assign(startPath_);
    // Asked of the walk's own start (MLST <Path>), so it names this node.
    if (!rootUnique_.empty()) noteUnique(rootUnique_, root);
    return root;
  }
  // Only directories are in the list, and the cursor only moves forward, so
  // the walk over a whole run passes every directory once.
  for (RemoteNode* n = cursor != nullptr ? cursor : scanFrom_; n != nullptr; n = n->next) {
    auto* dir = static_cast<RemoteDir*>(n);
    if ((dir->flags & RemoteDir::Listed) == 0) {
      dir->flags |= RemoteDir::Listed;
      ++settled_;
      cursor = dir;
      return dir;
    }
  }
  // The walk passed the newest directory, handed out already and never dropped.
  scanFrom_ = tail;
  cursor = nullptr;
  return nullptr;
}

RemoteDir* RemoteTree::addDirectory(RemoteDir* parent) {
  RemoteDir& made = dirs_.emplace_back(parent, tail);
  tail = &made;
  return &made;
}

RemoteFile* RemoteTree::addFile(RemoteDir* parent) {
  // The scratch file stays out of the crawl list: it is linked to its parent
  // only, and starts empty for every entry.
  RemoteFile& file = scratchFile_;
  file.parent = parent;
  file.next = nullptr;
  file.previous = nullptr;
  file.name.clear();
  std::memset(file.dateText, 0, sizeof file.dateText);
  std::memset(file.timeText, 0, sizeof file.timeText);
  file.size = 0;
  return &file;
}

void RemoteTree::skipDirectoriesSince(std::size_t first) {
  for (std::size_t i = first; i < dirs_.size(); ++i) keepOut(&dirs_[i]);
}

void RemoteTree::keepOut(RemoteDir* dir) {
  if ((dir->flags & RemoteDir::Listed) != 0) return;
  dir->flags |= RemoteDir::Listed;
  ++settled_;
}

RemoteTree::UniqueMatch RemoteTree::noteUnique(std::string_view unique, RemoteDir* dir) {
  const auto [at, added] = uniques_.try_emplace(std::string(unique), dir);
  dir->unique = &at->first;
  UniqueMatch match;
  if (added) return match;
  for (RemoteNode* a = dir->parent; a != nullptr; a = a->parent) {
    const auto* ancestor = static_cast<const RemoteDir*>(a);
    if (ancestor->unique == dir->unique) {
      match.ancestor = ancestor;
      return match;
    }
  }
  if (at->second != dir) match.other = at->second;
  return match;
}

void RemoteTree::setRootUnique(std::string_view unique) {
  if (unique.empty()) return;
  if (root == nullptr) {
    if (rootUnique_.empty()) rootUnique_.assign(unique);
    return;
  }
  if (root->unique == nullptr) noteUnique(unique, root);
}
