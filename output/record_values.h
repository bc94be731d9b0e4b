// The values the JSON Lines and CSV files have in common, made in one place
// so that both files always say the same: the entry's type by name, its
// size, and its time in ISO 8601 with no more precision than the listing showed.
#pragma once
#include <string>
#include <string_view>

#include "output/listing_record.h"

// "file", "dir", "link" or "other".
std::string_view recordTypeName(RecordType type);

// The size in decimal digits, without separators.
void appendSize(std::string& out, const ListingRecord& record);

// "2019-03-03" for a day, "2019-03-03T17:14" for a minute, with "Z" behind
// a minute only when the listing gave its times in UTC. False, with nothing
// appended, when the day is not known or not a real date.
bool appendModified(std::string& out, const ListingRecord& record);
