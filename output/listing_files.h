// The listings chosen besides the report (JSON Lines, CSV, ncdu's tree):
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
#include "output/ncdu_writer.h"
#include "output/report.h"

struct ListingFileState {
  std::string path;
  bool whole = false;  // every record of a finished run is on the disk
};

class ListingFiles {
 public:
  // The files go to <dir>/RIVAZ/<host>.jsonl, .csv and .ncdu.json, beside
  // `report`, whose failure they share.
  ListingFiles(Report& report, std::string_view dir, std::string_view host, bool jsonl, bool csv, bool ncdu = false)
      : report_(report), dir_(dir), host_(host), jsonl_(jsonl), csv_(csv), ncdu_(ncdu) {}

  // The server ncdu's tree is named after, where the files are not.
  void nameServer(std::string_view server) { ncduFile_.nameServer(server); }
  // Creates the chosen files afresh beside the report.
  void open();
  // One entry, after its report line.
  void add(const ListingRecord& record);
  // Writes what was added since the last call.
  void endDirectory();
  // A directory whose entries are missing, for the files that mark it.
  void directoryMissing(std::string_view path);
  // Writes the rest and syncs every file: whole from now on.
  void finish();

  // For the summary: each chosen file, and whether it is whole; named also
  // before the files are opened.
  std::vector<ListingFileState> states() const;

 private:
  template <typename Each>
  void forEachOpen(Each each);
  template <typename File>
  bool check(File& file, bool ok);

  Report& report_;
  std::string dir_;
  std::string host_;
  bool jsonl_;
  bool csv_;
  bool ncdu_;
  JsonlFile jsonlFile_;
  CsvFile csvFile_;
  NcduFile ncduFile_;
  bool finished_ = false;
};
