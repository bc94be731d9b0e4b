// JSON Lines for scripts: one object per entry, in the report's order. A
// text whose bytes are not plain UTF-8 gets a readable stand-in and, in
// `<field>_base64`, its exact bytes (see the README for undoing it).
#pragma once
#include <string>

#include "output/listing_record.h"
#include "output/record_file.h"

// Appends one line, LF-ended:
// {"path":...,"type":"file","size":0,"modified":"2019-03-03T17:14"|null,
//  "year_guessed":false,"target":... (links only),"server_line":...}
void appendJsonLine(std::string& out, const ListingRecord& record);

// <Dir>/RIVAZ/<Host>.jsonl
class JsonlFile : public RecordFile {
 public:
  JsonlFile();
};
