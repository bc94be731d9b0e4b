// The listing report <Dir>/RIVAZ/<Host>: a header, one fixed-column line per
// entry written the moment it is found, and an end marker for a complete run.
#pragma once
#include <string_view>

class FtpClient;
class RemoteNode;

// -1 when the report is not open.
extern int reportHandle;

// Opens <Config.dir>/RIVAZ/<Config.host> afresh and writes the header. A
// folder that cannot be made or a file that cannot be opened leaves the
// report closed without a word, and the crawl goes on. A path the system
// cannot take leaves it closed too, but says "Report path too long: <path>"
// in an "Error" box, since no later run could succeed either.
void openReport(const FtpClient& client);
// The same for a given folder and host.
void openReportAt(std::string_view dir, std::string_view host, const FtpClient& client);
// The whole path beyond PATH_MAX, or one of its names beyond NAME_MAX.
bool reportPathTooLong(std::string_view path);
// `path` is the entry's full path when the caller already has it; empty
// makes the writer build it from the node.
void writeReportEntry(const RemoteNode& node, std::string_view path = {});
void writeReportEnd();
// Used by the exit path; the report is closed from then on.
void closeReport();
