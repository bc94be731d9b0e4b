// Where a run's files go: the folder RIVAZ in Dir, each file named after the
// host with a suffix of its kind (none for the report, ".summary.json",
// ".state", ".jsonl" ...), so that every file of a host is found together.
#pragma once
#include <string>
#include <string_view>

// <dir>/RIVAZ
std::string outputFolder(std::string_view dir);
// <dir>/RIVAZ/<host><suffix>
std::string outputPath(std::string_view dir, std::string_view host, std::string_view suffix = {});
