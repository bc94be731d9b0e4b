// The sum of the sizes in a report. Each size fits 64 bits; their sum need
// not (a few sparse files of 2^63 bytes), and a sum that wraps would be a
// wrong figure in the summary. Kept in 128 bits, written in decimal.
#pragma once
#include <cstdint>
#include <string>

class ByteTotal {
 public:
  void add(std::uint64_t size) { total_ += size; }
  void add(const ByteTotal& other) { total_ += other.total_; }
  // The sum in decimal digits, as JSON takes a number of any length.
  std::string decimal() const;
  bool operator==(const ByteTotal&) const = default;

 private:
  // 2^64 sizes of 2^64 - 1 bytes each still fit.
  unsigned __int128 total_ = 0;
};
