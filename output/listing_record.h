// One entry of the inventory as every output file sees it: plain values, no
// tree and no protocol. The report, JSON Lines, CSV and ncdu writers take this and
// nothing else, so what a listing said is turned into it in one place.
#pragma once
#include <cstdint>
#include <string_view>

enum class RecordType { File, Directory, Link, Other };

struct ListingRecord {
  std::string_view path;      // the full path; for a link without " -> target"
  std::string_view name;      // the entry's own name: the end of path
  RecordType type = RecordType::File;
  std::uint64_t size = 0;     // 0 for directories
  // The report's own columns: "mm/dd/yyyy" and "hh:mm" or "  :  ".
  std::string_view dateText;
  std::string_view timeText;
  // The same moment as numbers, for the machine-readable files; 0 or -1
  // where the listing did not say.
  int year = 0, month = 0, day = 0;
  int hour = -1, minute = -1;
  bool yearGuessed = false;   // the line showed a time and no year
  bool utc = false;           // only MLSD says which zone its times are in
  std::string_view linkTarget;  // for links, where the listing shows it
  std::string_view serverLine;  // the line as the server sent it
};
