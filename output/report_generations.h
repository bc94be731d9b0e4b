// What a run does with the files the last run left, once it starts its own
// report. Only a finished report (its end marker written: complete, or
// incomplete with exit status 5) is an inventory worth keeping: it becomes
// <Host>.previous, and its JSON Lines and CSV files go with it. A report
// without the marker, left by a run that failed or was killed, is replaced
// where it stands with its files, so the last finished inventory is never
// pushed out by a torn one.
#pragma once
#include <string>
#include <string_view>

// The report's last line once its run reached the end.
constexpr std::string_view ReportEndLine = "*** END WRITE DIRECTORY WITH NO ERROR ***\r\n";

// Whether the file at `path` ends with ReportEndLine; a missing file does
// not. 0 or the system's error number.
int reportHasEnd(const std::string& path, bool& ended);

// Before the report at `reportPath` is created afresh: a finished one and
// its companions are moved to their .previous names (a companion the
// finished run did not write takes its older namesake with it), an
// unfinished one's companions are removed. False, with `error` naming the
// path and the system's reason, when a file could not be moved or removed.
bool keepLastFinishedReport(const std::string& reportPath, std::string& error);
