/*
 * Joins the parts with '/' and touches no disk; `dir` and `host` go in unchanged, and no folder is
 * made here.
 */
#include "output/output_paths.h"

namespace {

constexpr std::string_view FolderName = "/RIVAZ";

}  // namespace

std::string outputFolder(std::string_view dir) {
  std::string folder(dir);
  folder.append(FolderName);
  return folder;
}

std::string outputPath(std::string_view dir, std::string_view host, std::string_view suffix) {
  std::string path = outputFolder(dir);
  path.push_back('/');
  path.append(host);
  path.append(suffix);
  return path;
}
