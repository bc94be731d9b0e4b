/*
 * Writes the 128-bit sum as decimal digits, lowest first, then reversed.
 */
#include "output/byte_total.h"

#include <algorithm>

std::string ByteTotal::decimal() const {
  std::string digits;
  unsigned __int128 rest = total_;
  // Runs once even for zero, which gives "0".
  do {
    digits.push_back(static_cast<char>('0' + static_cast<int>(rest % 10)));
    rest /= 10;
  } while (rest != 0);
  std::reverse(digits.begin(), digits.end());
  return digits;
}
