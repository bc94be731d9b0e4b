#include "output/record_file.h"

#include <cerrno>
#include <cstring>

namespace {

constexpr std::string_view FolderName = "/RIVAZ";

}  // namespace

RecordFile::RecordFile(std::string_view suffix, std::string_view header, LineFormat format)
    : suffix_(suffix), header_(header), format_(format) {}

bool RecordFile::open(std::string_view dir, std::string_view host) {
  close();
  error_.clear();
  pending_.clear();
  path_.assign(dir);
  path_.append(FolderName);
  if (const int error = plat::makeFolder(path_.c_str()); error != 0) return fail("create", error);
  path_.push_back('/');
  path_.append(host);
  path_.append(suffix_);
  if (const int error = file_.create(path_.c_str()); error != 0) return fail("create", error);
  if (const int error = file_.append(header_); error != 0) return fail("write", error);
  return true;
}

void RecordFile::add(const ListingRecord& record) {
  if (isOpen() && !failed()) format_(pending_, record);
}

bool RecordFile::writeDirectory() {
  if (failed()) return false;
  if (!isOpen()) return fail("write", EBADF);
  const int error = file_.append(pending_);
  pending_.clear();
  return error == 0 || fail("write", error);
}

bool RecordFile::writeAndSync() {
  if (!writeDirectory()) return false;
  const int error = file_.sync();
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
  error_.append(std::strerror(errorNumber));
  file_.close();
  return false;
}
