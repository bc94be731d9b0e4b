/*
 * Fans records and directory ends out to the chosen writers, in the order JSON Lines, CSV, ncdu. A
 * writer's error fails the shared report, which stops further opening, writing and syncing here.
 * Only finish can make states call a file whole.
 */
#include "output/listing_files.h"

#include "output/output_paths.h"
#include "output/report.h"

template <typename Each>
void ListingFiles::forEachOpen(Each each) {
  // The cast gives both line-based files one type, so a callback is instantiated for RecordFile
  // and NcduFile only.
  if (jsonl_) each(static_cast<RecordFile&>(jsonlFile_));
  if (csv_) each(static_cast<RecordFile&>(csvFile_));
  if (ncdu_) each(ncduFile_);
}

template <typename File>
bool ListingFiles::check(File& file, bool ok) {
  // Told once, like the report's own failure; the run ends there.
  if (!ok) report_.fail(file.error());
  return ok;
}

void ListingFiles::open() {
  finished_ = false;
  forEachOpen([&](auto& file) {
    if (!report_.failed()) check(file, file.open(dir_, host_));
  });
}

void ListingFiles::add(const ListingRecord& record) {
  forEachOpen([&](auto& file) { file.add(record); });
}

void ListingFiles::endDirectory() {
  forEachOpen([&](auto& file) {
    // A closed file is skipped, as writeDirectory would fail on it with EBADF.
    if (file.isOpen() && !report_.failed()) check(file, file.writeDirectory());
  });
}

void ListingFiles::directoryMissing(std::string_view path) {
  if (ncdu_) ncduFile_.markIncomplete(path);
}

void ListingFiles::finish() {
  bool ok = true;
  forEachOpen([&](auto& file) {
    // Once ok is false, the files after the failed one are neither written nor synced.
    if (ok && !report_.failed()) ok = check(file, file.writeAndSync());
  });
  finished_ = ok && !report_.failed();
}

std::vector<ListingFileState> ListingFiles::states() const {
  std::vector<ListingFileState> states;
  auto state = [&](const auto& file, std::string_view suffix) {
    states.push_back({outputPath(dir_, host_, suffix), finished_ && !file.failed() && file.isOpen()});
  };
  if (jsonl_) state(jsonlFile_, JsonlSuffix);
  if (csv_) state(csvFile_, CsvSuffix);
  if (ncdu_) state(ncduFile_, NcduSuffix);
  return states;
}
