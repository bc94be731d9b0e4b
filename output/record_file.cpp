/*
 * Collects formatted lines in memory and appends them to one file a directory at a time. Directory
 * lines and ready-made text both pass through writeText, and failures end in fail, which keeps the
 * message and closes the file. After that, add and the writes do nothing until open starts over.
 */
#include "output/record_file.h"

#include <cerrno>
#include <cstring>

#include "output/output_paths.h"

RecordFile::RecordFile(std::string_view suffix, std::string_view header, LineFormat format)
    : suffix_(suffix), header_(header), format_(format) {}

bool RecordFile::open(std::string_view dir, std::string_view host) {
  close();
  error_.clear();
  pending_.clear();
  // path_ holds the folder for now, so that a failure here names the folder and not the file.
  path_ = outputFolder(dir);
  // Made by the report's start-up check already, in a normal run.
  int error = plat::makeFolder(path_);
  // An existing name will do only if it is a directory; a regular file there gives ENOTDIR.
  if (error == EEXIST) {
    plat::PathKind kind = plat::PathKind::Missing;
    error = plat::pathKind(path_, kind);
    if (error == 0 && kind != plat::PathKind::Directory) error = ENOTDIR;
  }
  if (error != 0) return fail("create", error);
  path_ = outputPath(dir, host, suffix_);
  if ((error = plat::openForAppend(path_, true, file_)) != 0) return fail("create", error);
  if ((error = plat::writeWhole(file_, header_)) != 0) return fail("write", error);
  return true;
}

void RecordFile::add(const ListingRecord& record) {
  if (isOpen() && !failed()) format_(pending_, record);
}

bool RecordFile::writeDirectory() {
  const bool written = writeText(pending_);
  // Dropped after a failed write too, so these lines are not tried again.
  pending_.clear();
  return written;
}

bool RecordFile::writeText(std::string_view text) {
  if (failed()) return false;
  if (!isOpen()) return fail("write", EBADF);
  const int error = plat::writeWhole(file_, text);
  return error == 0 || fail("write", error);
}

bool RecordFile::writeAndSync() {
  if (!writeDirectory()) return false;
  const int error = plat::syncFile(file_);
  return error == 0 || fail("write", error);
}

void RecordFile::close() {
  file_.close();
  pending_.clear();
}

bool RecordFile::fail(std::string_view what, int errorNumber) {
  error_.assign("cannot ");
  error_.append(what);
  error_.push_back(' ');
  error_.append(path_);
  error_.append(": ");
  error_.append(plat::errorText(errorNumber));
  file_.close();
  return false;
}
