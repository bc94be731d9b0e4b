#include "output/report_generations.h"

#include <cerrno>

#include "output/output_paths.h"
#include "platform/files.h"

namespace {

// The files that belong to one report and rotate with it.
constexpr std::string_view CompanionSuffixes[] = {JsonlSuffix, CsvSuffix, NcduSuffix};

std::string withReason(std::string text, int error) {
  text.append(": ");
  text.append(plat::errorText(error));
  return text;
}

// Only files are moved or removed: anything else in a companion's place is
// not a run's output, and a run that chose that file says so when it cannot
// create it.
bool isFile(const std::string& path) {
  plat::PathKind kind = plat::PathKind::Missing;
  return plat::pathKind(path, kind) == 0 && kind == plat::PathKind::Regular;
}

bool removeIfThere(const std::string& path, std::string& error) {
  if (!isFile(path)) return true;
  const int problem = plat::removePath(path);
  if (problem == 0 || problem == ENOENT) return true;
  error = withReason("cannot remove " + path, problem);
  return false;
}

}  // namespace

int reportHasEnd(const std::string& path, bool& ended) {
  ended = false;
  std::string tail;
  if (const int error = plat::readFileTail(path, ReportEndLine.size(), tail)) return error;
  ended = tail == ReportEndLine;
  return 0;
}

bool keepLastFinishedReport(const std::string& reportPath, std::string& error) {
  bool ended = false;
  if (const int problem = reportHasEnd(reportPath, ended)) {
    error = withReason("cannot read the last report " + reportPath, problem);
    return false;
  }
  const std::string previous = reportPath + std::string(PreviousSuffix);
  if (!ended) {
    // A torn inventory: its own files go with it, the .previous generation stays.
    for (const std::string_view suffix : CompanionSuffixes) {
      if (!removeIfThere(reportPath + std::string(suffix), error)) return false;
    }
    return true;
  }
  // The companions first: a run cut off in between costs one of them at
  // worst (the next run finds the report still there and drops the
  // .previous one), never leaves one for good beside another report.
  for (const std::string_view suffix : CompanionSuffixes) {
    const std::string from = reportPath + std::string(suffix);
    const std::string to = previous + std::string(suffix);
    if (!isFile(from)) {
      // The finished run did not write it: an older one's goes too.
      if (!removeIfThere(to, error)) return false;
      continue;
    }
    if (const int problem = plat::renamePath(from, to); problem != 0) {
      error = withReason("cannot keep " + from + " as " + to, problem);
      return false;
    }
  }
  if (const int problem = plat::renamePath(reportPath, previous); problem != 0 && problem != ENOENT) {
    error = withReason("cannot keep the previous report as " + previous, problem);
    return false;
  }
  return true;
}
