#include "output/report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/message_box.h"

int reportHandle = -1;

namespace {

constexpr std::string_view LineEnd = "\r\n";  // the report is a text file of CR LF lines
constexpr std::string_view EndMarker = "*** END WRITE DIRECTORY WITH NO ERROR ***";

// Owns the report's descriptor; reportHandle mirrors it for the callers
// that only test whether the report is open.
class ReportFile {
 public:
  ReportFile() = default;
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;
  ~ReportFile() { reset(); }

  void adopt(int fd) {
    reset();
    fd_ = fd;
    reportHandle = fd;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    reportHandle = -1;
  }

 private:
  int fd_ = -1;
};

ReportFile reportFile;
// Reused for every line; it grows to the longest line and is never cut.
std::string reportLine;

// One write per text; retried only to finish a write that the system
// interrupted or shortened. Errors are not reported.
void writeText(std::string_view text) {
  if (reportHandle < 0) return;
  while (!text.empty()) {
    const ssize_t n = ::write(reportHandle, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void appendRight(std::string& out, std::string_view text, std::size_t width) {
  if (text.size() < width) out.append(width - text.size(), ' ');
  out.append(text);
}

void tellTooLong(std::string_view path) {
  std::string text = "Report path too long: ";
  text.append(path);
  plat::messageBox(text, "Error");
}

}  // namespace

bool reportPathTooLong(std::string_view path) {
  if (path.size() >= PATH_MAX) return true;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end - start > NAME_MAX) return true;
    start = end + 1;
  }
  return false;
}

void openReport(const ReportHeader& header) {
  reportFile.reset();
  std::string path(header.dir);
  path.append("/RIVAZ");
  const std::size_t folderLength = path.size();
  path.append("/");
  path.append(header.host);
  if (reportPathTooLong(path)) {
    tellTooLong(path);
    return;
  }
  // After the first run the folder exists; a folder that cannot be made
  // shows as a failed open below.
  (void)::mkdir(path.substr(0, folderLength).c_str(), 0755);
  (void)::unlink(path.c_str());
  const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == ENAMETOOLONG) tellTooLong(path);
    return;
  }
  reportFile.adopt(fd);

  reportLine = "Directory at: ";
  reportLine.append(header.hostName);
  reportLine.append(" (");
  reportLine.append(header.addressText);
  reportLine.append(") like user: ");
  reportLine.append(header.user);
  reportLine.append(" System: ");
  reportLine.append(header.systemName);
  reportLine.append(LineEnd);
  reportLine.append(LineEnd);
  writeText(reportLine);
}

void writeReportEntry(const ListingRecord& record) {
  char sizeDigits[24];
  std::string_view sizeText = "<DIR>";
  if (record.type != RecordType::Directory) {
    auto [end, ec] = std::to_chars(sizeDigits, sizeDigits + sizeof sizeDigits, record.size);
    (void)ec;
    sizeText = std::string_view(sizeDigits, static_cast<std::size_t>(end - sizeDigits));
  }
  reportLine.clear();
  appendRight(reportLine, record.dateText, 10);
  reportLine.push_back(' ');
  appendRight(reportLine, record.timeText, 5);
  reportLine.push_back(' ');
  appendRight(reportLine, sizeText, 12);
  reportLine.push_back(' ');
  reportLine.append(record.path);
  reportLine.append(LineEnd);
  writeText(reportLine);
}

void writeReportEnd() {
  reportLine.assign(EndMarker);
  reportLine.append(LineEnd);
  writeText(reportLine);
}

void closeReport() { reportFile.reset(); }
