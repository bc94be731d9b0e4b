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
  // `line` is the line the entry was read from, as the server sent it
  // (without its line end); valid for the call only.
  virtual void listingEntry(const ListingEntry& entry, std::string_view line) = 0;
  // The connection ended: the listing is whole.
  virtual void listingClosed() = 0;

 protected:
  ~ListingReceiver() = default;
};
