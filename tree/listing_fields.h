// What every listing format extracts from a line, and the one place that
// turns it into a ListingEntry: the report's date and time texts, the cut
// of long names, the link's target, the signature.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string_view>

#include "tree/listing_normaliser.h"

// Every fixed column but the name's lies below this: the column reading
// copies so much of a line's head (BSD lines lose a column) into an area
// of the caller's, which the views of its fields point into.
constexpr std::size_t ColumnHeadSize = 64;

struct RawEntry {
  EntryType type = EntryType::File;
  std::string_view perms, links, owner, group, name;
  bool othersCanRead = false;
  std::uint64_t size = 0;
  int year = 0;    // 0: unknown, or taken from the clock when yearFromClock
  int month = 0;   // 0: the line shows no date
  int day = 0;
  bool yearFromClock = false;
  int hour = -1, minute = -1;  // -1: the line shows no time
  bool utc = false;
  // A link's name is "name -> target" as the line shows it.
  bool nameHasTarget = false;

  // The fields a date and a time fill in, all of them.
  struct When {
    int year, month, day, hour, minute;
    bool yearFromClock;
  };
  When when() const { return {year, month, day, hour, minute, yearFromClock}; }
  void setWhen(const When& w) {
    year = w.year;
    month = w.month;
    day = w.day;
    hour = w.hour;
    minute = w.minute;
    yearFromClock = w.yearFromClock;
  }
};

// Builds `out` from `raw`. NotAnEntry for "." and "..", NotUnderstood for an
// empty name; `reason` says which.
LineReading finishEntry(const RawEntry& raw, const std::tm& now, ListingEntry& out, std::string_view& reason);

// The type a Unix type letter stands for ('d', 'l', '-', 'c', ...).
EntryType unixEntryType(char letter);
