#include "output/csv_writer.h"

#include "output/byte_text.h"
#include "output/output_paths.h"
#include "output/record_values.h"

const std::string_view CsvHeader =
    "path,path_base64,type,size,modified,year_guessed,target,target_base64,server_line,"
    "server_line_base64\r\n";

namespace {

constexpr std::string_view LineEnd = "\r\n";
// A field holding one of these is quoted (RFC 4180, section 2).
constexpr std::string_view NeedsQuotes = ",\"\r\n";
// A spreadsheet takes a cell starting with one of these for a formula, and
// the server chooses names, targets and lines: such a cell gets Guard put
// before it. A cell that starts with Guard itself gets one more, so taking
// one Guard off a cell that starts with it always gives the value back.
constexpr std::string_view FormulaStarts = "=+-@\t\r";
constexpr char Guard = '\'';

bool needsGuard(std::string_view text) {
  return !text.empty() && (text.front() == Guard || FormulaStarts.find(text.front()) != std::string_view::npos);
}

// One line being appended to `out`, field by field.
class CsvLine {
 public:
  explicit CsvLine(std::string& out) : out_(out) {}

  void field(std::string_view text) {
    separate();
    const bool guard = needsGuard(text);
    if (text.find_first_of(NeedsQuotes) == std::string_view::npos) {
      if (guard) out_.push_back(Guard);
      out_.append(text);
      return;
    }
    out_.push_back('"');
    if (guard) out_.push_back(Guard);
    for (const char c : text) {
      if (c == '"') out_.push_back('"');
      out_.push_back(c);
    }
    out_.push_back('"');
  }

  // The column with the bytes as text and an empty `_base64` column, or
  // the readable stand-in and the bytes in base64 (which needs no quotes).
  void bytesFields(std::string_view bytes) {
    if (isPlainText(bytes)) {
      field(bytes);
      field({});
      return;
    }
    std::string text;
    appendReadable(text, bytes);
    field(text);
    separate();
    // Base64 may start with '+' (a first byte of 0xF8 to 0xFB).
    const std::size_t start = out_.size();
    appendBase64(out_, bytes);
    if (needsGuard(std::string_view(out_).substr(start))) out_.insert(start, 1, Guard);
  }

  void size(const ListingRecord& record) {
    separate();
    appendSize(out_, record);
  }

  void modified(const ListingRecord& record) {
    separate();
    appendModified(out_, record);  // digits, '-', ':', 'T', 'Z': no quotes
  }

  void end() { out_.append(LineEnd); }

 private:
  void separate() {
    if (!first_) out_.push_back(',');
    first_ = false;
  }

  std::string& out_;
  bool first_ = true;
};

}  // namespace

void appendCsvLine(std::string& out, const ListingRecord& record) {
  CsvLine line(out);
  line.bytesFields(record.path);
  line.field(recordTypeName(record.type));
  line.size(record);
  line.modified(record);
  line.field(record.yearGuessed ? "true" : "false");
  if (record.type == RecordType::Link) {
    line.bytesFields(record.linkTarget);
  } else {
    line.field({});
    line.field({});
  }
  line.bytesFields(record.serverLine);
  line.end();
}

CsvFile::CsvFile() : RecordFile(CsvSuffix, CsvHeader, appendCsvLine) {}
