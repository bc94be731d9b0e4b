// The machine-readable listings chosen besides the report (JSON Lines, CSV):
// opened with the report, fed the same records in the same order, written a
// directory at a time, and synced before the report's end marker. A file
// that cannot be written fails the report too, so no output of a torn run
// ever looks whole.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "output/csv_writer.h"
#include "output/jsonl_writer.h"
#include "output/listing_record.h"

struct ListingFileState {
  std::string path;
  bool whole = false;  // every record of a finished run is on the disk
};

class ListingFiles {
 public:
  // The files go to <dir>/RIVAZ/<host>.jsonl and .csv.
  ListingFiles(std::string_view dir, std::string_view host, bool jsonl, bool csv)
      : dir_(dir), host_(host), jsonl_(jsonl), csv_(csv) {}

  // Creates the chosen files afresh beside the report.
  void open();
  // One entry, after its report line.
  void add(const ListingRecord& record);
  // Writes what was added since the last call.
  void endDirectory();
  // Writes the rest and syncs every file: whole from now on.
  void finish();

  // For the summary: each chosen file, and whether it is whole; named also
  // before the files are opened.
  std::vector<ListingFileState> states() const;

 private:
  template <typename Each>
  void forEachOpen(Each each);
  bool check(RecordFile& file, bool ok);

  std::string dir_;
  std::string host_;
  bool jsonl_;
  bool csv_;
  JsonlFile jsonlFile_;
  CsvFile csvFile_;
  bool finished_ = false;
};
