// The listing report <Dir>/RIVAZ/<Host>: a header, one fixed-column line per
// entry written the moment it is found, and an end marker for a complete run.
// Plain values in: the caller says where and what, the report only writes.
#pragma once
#include <string_view>

#include "output/listing_record.h"

// -1 when the report is not open.
extern int reportHandle;

// Where the report goes and what its header says.
struct ReportHeader {
  std::string_view dir;          // the report folder's parent (Dir)
  std::string_view host;         // the file's name (Host as configured)
  std::string_view hostName;     // the server's name as looked up
  std::string_view addressText;  // its address as text
  std::string_view user;
  std::string_view systemName;   // the server kind's name
};

// Opens <dir>/RIVAZ/<host> afresh and writes the header. A folder that cannot
// be made or a file that cannot be opened leaves the report closed without a
// word, and the crawl goes on. A path the system cannot take leaves it closed
// too, but says "Report path too long: <path>" in an "Error" box, since no
// later run could succeed either.
void openReport(const ReportHeader& header);
// The whole path beyond PATH_MAX, or one of its names beyond NAME_MAX.
bool reportPathTooLong(std::string_view path);
// One entry's line: date, time, size (or <DIR>) and full path.
void writeReportEntry(const ListingRecord& record);
void writeReportEnd();
// Used by the exit path; the report is closed from then on.
void closeReport();
