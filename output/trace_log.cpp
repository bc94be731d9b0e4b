#include "output/trace_log.h"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "platform/log_file.h"

namespace {

constexpr std::string_view HeaderTag = "FILENAME :";
constexpr std::string_view Indent = "    ";
constexpr std::string_view LineEnd = "\n";

// Written once at start-up; read by every line.
TraceSettings traceSettings;

}  // namespace

void configureTrace(const TraceSettings& settings) { traceSettings = settings; }

bool traceOn(TraceFlag flag) { return (traceSettings.flags & flag) != 0; }

void traceLine(const char* text) {
  const char* path = traceSettings.path.c_str();
  const long long size = plat::fileSize(path);
  if (size >= 0 && size >= traceSettings.limit) {
    plat::removeFile(path);  // a failed removal leaves the file to grow; nothing to report
  }

  // The existing file first, so that only a file this call creates gets the
  // header.
  bool created = false;
  std::optional<plat::LogFile> file;
  file.emplace(path, plat::LogFile::Open::Existing);
  if (!file->isOpen()) {
    file.reset();
    file.emplace(path, plat::LogFile::Open::Create);
    created = true;
  }
  if (!file->isOpen()) return;  // the line is lost
  // One write: a reader never sees half a line, and a line costs one call.
  std::string line;
  if (created) {
    line.append(HeaderTag);
    line.append(path);
    line.append(LineEnd);
    line.append(LineEnd);
  }
  line.append(Indent);
  if (text != nullptr) line.append(text);
  line.append(LineEnd);
  file->write(line);
}

void formatText(char (&out)[FormatSize], const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(out, FormatSize, format, args);
  va_end(args);
  if (n < 0) out[0] = '\0';
}

void tracef(TraceFlag flag, const char* format, ...) {
  if (!traceOn(flag)) return;
  char text[FormatSize];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, FormatSize, format, args);
  va_end(args);
  if (n < 0) text[0] = '\0';
  traceLine(text);
}
