// The inventory's records on standard output as well, for a pipe into a
// script: the JSON Lines or CSV lines of the files beside the report, a
// directory at a time as the report gets them. A reader that goes away ends
// the run as a failure, told in one line, never a silent gap.
#pragma once
#include <string>

#include "output/listing_record.h"

class Report;

enum class StdoutFormat { None, Jsonl, Csv };

class StdoutRecords {
 public:
  explicit StdoutRecords(StdoutFormat format = StdoutFormat::None) : format_(format) {}

  // With the report's header: CSV's header line. A failed write fails
  // `report`, which must outlive this.
  void open(Report& report);
  void add(const ListingRecord& record);
  // Writes the directory's lines; a failed write is an output failure.
  void endDirectory();

 private:
  void write(const std::string& text);

  StdoutFormat format_;
  Report* report_ = nullptr;
  std::string pending_;
  bool failed_ = false;
};
