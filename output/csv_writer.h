// CSV for spreadsheets and scripts: the JSON Lines file's columns, one header
// line, RFC 4180 quoting and CR LF line ends. A text whose bytes are not
// plain UTF-8 gets a readable stand-in and its exact bytes in `<column>_base64`.
// No cell starts with a formula's first character unguarded: the server
// chooses most of what is written here.
#pragma once
#include <string>
#include <string_view>

#include "output/listing_record.h"
#include "output/record_file.h"

// The first line, CR LF-ended.
extern const std::string_view CsvHeader;

// Appends one line, CR LF-ended, in the header's columns. Columns that do
// not apply are empty: `modified` when the day is not known, `target`
// except for links, `*_base64` for plain text.
void appendCsvLine(std::string& out, const ListingRecord& record);

// <Dir>/RIVAZ/<Host>.csv, starting with CsvHeader.
class CsvFile : public RecordFile {
 public:
  CsvFile();
};
