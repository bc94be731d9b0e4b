// Where the entries of a listing go as the data connection delivers them:
// the run's crawl, which owns the tree and the report. Defined here so the
// data channel hands entries upward without knowing who takes them.
#pragma once

#include "tree/listing_normaliser.h"

class ListingReceiver {
 public:
  // A listing's data connection opened; entries that follow are its own.
  virtual void listingOpened() = 0;
  virtual void listingEntry(const ListingEntry& entry) = 0;
  // The connection ended: the listing is whole.
  virtual void listingClosed() = 0;

 protected:
  ~ListingReceiver() = default;
};
