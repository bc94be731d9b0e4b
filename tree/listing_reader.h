// Reads the lines of one listing in order, for the one format whose entries
// span two lines: a VMS name too long for its column stands alone and its
// size, date and rights follow on the next line. Holds that name until the
// next line; writes and traces nothing.
#pragma once
#include <ctime>
#include <string>
#include <string_view>

#include "tree/server_kind.h"
#include "tree/listing_normaliser.h"

class ListingReader {
 public:
  explicit ListingReader(ServerKind kind) : kind_(kind) {}

  // As readListingLine, but a wrapped VMS name gives NotAnEntry and is held,
  // and the next line, when it goes on with the entry, gives it.
  LineReading read(std::string_view line, const std::tm& now, ListingEntry& out, std::string_view& reason);
  // At the end of the listing: a held name is left without its entry.
  void finish();
  // A held name whose entry never came (the next line was something else,
  // or the listing ended): given once, then forgotten, so the caller can
  // count it as a line not understood; to be asked after every read and
  // after finish. Empty when there is none.
  std::string takeUnfinished();

 private:
  ServerKind kind_;
  std::string held_;
  std::string unfinished_;
  std::string joined_;
};
