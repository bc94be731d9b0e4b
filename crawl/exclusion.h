// Which directories a crawl reports but does not list: those whose full path
// matches an Exclude pattern, and those MaxDepth levels below where the walk
// starts. What is left out is known to be left out: it is no gap in the
// inventory, so it never makes a run incomplete.
#pragma once
#include <string>
#include <string_view>
#include <vector>

// `pattern` against a full path. '*' stands for any bytes within one name,
// '**' for any bytes across names, '?' for one byte other than '/'. A
// pattern that starts with '/' is matched against the whole path; any other
// against the path's last names, at any depth ("cache" is every directory
// of that name). A trailing '/' says nothing more: only directories are
// ever left out.
bool matchesPattern(std::string_view pattern, std::string_view path);

class Exclusion {
 public:
  Exclusion() = default;
  // `maxDepth` 0: no limit.
  Exclusion(std::vector<std::string> patterns, int maxDepth);

  // A directory `depth` levels below the start (its own subdirectories are
  // at 1) is reported but not listed.
  bool leavesOut(std::string_view path, int depth) const;
  bool empty() const { return patterns_.empty() && maxDepth_ == 0; }

 private:
  std::vector<std::string> patterns_;
  int maxDepth_ = 0;
};
