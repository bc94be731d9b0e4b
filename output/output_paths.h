// Where a run's files go: the folder RIVAZ in Dir, each file named after the
// host with a suffix of its kind (none for the report, ".summary.json",
// ".state", ".jsonl" ...), so that every file of a host is found together.
#pragma once
#include <string>
#include <string_view>

// The suffixes of the files that a run writes beside its report.
constexpr std::string_view JsonlSuffix = ".jsonl";
constexpr std::string_view CsvSuffix = ".csv";
constexpr std::string_view NcduSuffix = ".ncdu.json";
constexpr std::string_view SummarySuffix = ".summary.json";
// What a complete run changed against the last complete one.
constexpr std::string_view ChangesSuffix = ".changes.jsonl";
// The last finished report and its companions: <Host>.previous,
// <Host>.previous.jsonl, <Host>.previous.csv, <Host>.previous.ncdu.json.
constexpr std::string_view PreviousSuffix = ".previous";

// <dir>/RIVAZ
std::string outputFolder(std::string_view dir);
// <dir>/RIVAZ/<host><suffix>
std::string outputPath(std::string_view dir, std::string_view host, std::string_view suffix = {});
