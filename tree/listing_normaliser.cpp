/*
 * Drops the reason and narrows the three-way reading to yes or no.
 */
#include "tree/listing_normaliser.h"

bool parseListingLine(std::string_view line, ServerKind kind, const std::tm& now, ListingEntry& out) {
  std::string_view reason;
  return readListingLine(line, kind, now, out, reason) == LineReading::Entry;
}
