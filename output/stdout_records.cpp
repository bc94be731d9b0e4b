/*
 * Formats each record into a pending buffer and sends a directory's lines to standard output in
 * one write, and passes a failed write on as a failure of the report.
 */
#include "output/stdout_records.h"

#include "output/csv_writer.h"
#include "output/jsonl_writer.h"
#include "output/report.h"
#include "platform/files.h"

void StdoutRecords::open(Report& report) {
  report_ = &report;
  if (format_ == StdoutFormat::Csv) write(std::string(CsvHeader));
}

void StdoutRecords::add(const ListingRecord& record) {
  switch (format_) {
    case StdoutFormat::None: return;
    case StdoutFormat::Jsonl: appendJsonLine(pending_, record); return;
    case StdoutFormat::Csv: appendCsvLine(pending_, record); return;
  }
}

void StdoutRecords::endDirectory() {
  if (pending_.empty()) return;
  write(pending_);
  pending_.clear();
}

void StdoutRecords::write(const std::string& text) {
  // After the first failed write, later text is dropped here, so the report is told once.
  if (failed_ || format_ == StdoutFormat::None) return;
  if (const int error = plat::writeStandardOutput(text)) {
    failed_ = true;
    if (report_ == nullptr) return;
    report_->fail("cannot write the records to standard output (" + plat::errorText(error) +
                  "): the reader has gone, and the run stops");
  }
}
