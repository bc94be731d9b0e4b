// Where the entries of a listing go as the data connection delivers them:
// the run's crawl, which owns the tree and the report. Defined here so the
// data channel hands entries upward without knowing who takes them.
#pragma once
#include <string_view>

#include "tree/listing_normaliser.h"

class ListingReceiver {
 public:
  // A listing's data connection opened; entries that follow are its own.
  virtual void listingOpened() = 0;
  // An entry and the line it came from (without its line end).
  virtual void listingEntry(const ListingEntry& entry, std::string_view serverLine) = 0;
  // A line that gave no entry and is no known non-entry: perhaps an entry lost.
  virtual void lineNotUnderstood(std::string_view serverLine) = 0;
  // A line that is no entry by its nature (blank, "total N", ".", MLSD's
  // cdir): held nowhere, but counted, since a listing of nothing else may
  // never end.
  virtual void lineSkipped() {}
  // The connection ended; the listing is whole only once the server's
  // transfer-complete reply has come too.
  virtual void listingClosed() = 0;

 protected:
  ~ListingReceiver() = default;
};
