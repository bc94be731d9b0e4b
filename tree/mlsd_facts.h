// Reads one line of an MLSD listing (RFC 3659): "fact=value;...; name".
// Facts are exact where LIST lines are guessed, so this is the one reader
// that takes no server kind and no clock.
#pragma once
#include <string_view>

#include "tree/listing_normaliser.h"

// Facts used: type (file, dir; cdir and pdir are NotAnEntry; OS.unix=slink
// and every other type naming a link give a link, "name -> target" where
// the fact holds the target), size (sizd is ignored), modify (UTC), perm
// (`listable` unless it holds neither l nor e) and unique. Fact names and
// values are read without regard to case; unknown facts are ignored. The
// name is everything behind the first blank after the facts, byte for byte,
// leading blanks included; only a CR at the very end is taken off.
// A line without a type, with a size that is no 64-bit count of bytes, or
// with a name holding '/' or equal to ".." is not understood: no entry.
LineReading parseMlsdLine(std::string_view line, ListingEntry& out, std::string_view& reason);
LineReading parseMlsdLine(std::string_view line, ListingEntry& out);
