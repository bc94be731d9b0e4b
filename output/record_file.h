// A machine-readable listing beside the report, <Dir>/RIVAZ/<Host><suffix>.
// A directory's lines are collected and written with one checked write, so
// the file on disk always ends at the end of a directory; after a failed
// write nothing more is written, and the failure stays for the caller to show.
#pragma once
#include <string>
#include <string_view>

#include "output/listing_record.h"
#include "platform/files.h"

class RecordFile {
 public:
  using LineFormat = void (*)(std::string& out, const ListingRecord& record);

  // `header` is written first, as it stands (empty: none); `format`
  // appends one entry's line.
  RecordFile(std::string_view suffix, std::string_view header, LineFormat format);

  // Creates the file afresh (and the folder RIVAZ when missing) and writes
  // the header. False when it could not, with error() saying why.
  bool open(std::string_view dir, std::string_view host);
  // Formats one entry into the directory's lines; nothing is written yet.
  void add(const ListingRecord& record);
  // Writes the lines added since the last call. False, with error() saying
  // why, when this or an earlier write failed or the file is not open.
  bool writeDirectory();
  // Writes the rest and puts the file on the disk; false as writeDirectory.
  bool writeAndSync();
  // Writes `text` as it stands, for a file not made line by line; false as
  // writeDirectory.
  bool writeText(std::string_view text);
  void close();

  bool isOpen() const { return file_.isOpen(); }
  bool failed() const { return !error_.empty(); }
  const std::string& path() const { return path_; }
  // "cannot create <path>: <reason>" or "cannot write <path>: <reason>".
  const std::string& error() const { return error_; }

 private:
  bool fail(std::string_view what, int errorNumber);

  std::string_view suffix_;
  std::string_view header_;
  LineFormat format_;
  std::string path_;
  std::string pending_;  // the lines of the directory being listed
  std::string error_;
  plat::File file_;
};
