// Small readers of listing text shared by every format: digits, month
// names, numbers that never overflow, tokens split at blanks, and a text
// that is appended to inside a fixed area without ever passing its end.
#pragma once
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
inline bool isControl(char c) { return static_cast<unsigned char>(c) < 0x20; }
inline char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Asked of nearly every token of every line, so kept where it is inlined.
inline bool allDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!isDigit(c)) return false;
  return true;
}
bool equalsNoCase(std::string_view a, std::string_view b);
bool startsWithNoCase(std::string_view text, std::string_view prefix);
std::string_view trimBlanks(std::string_view text);
std::string_view skipBlanks(std::string_view text);

// 1 to 12 for "JAN" to "DEC" in any case, or 0 for a text that is no month name.
inline int monthNumber(std::string_view text) {
  // Every token of a line comes here while its date is looked for: most are
  // no three letters, and the rest are told apart by their letters at once.
  constexpr std::array<std::string_view, 12> MonthNames{"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                        "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  if (text.size() != 3) return 0;
  const char a = upper(text[0]), b = upper(text[1]), c = upper(text[2]);
  for (std::size_t i = 0; i < MonthNames.size(); ++i)
    if (MonthNames[i][0] == a && MonthNames[i][1] == b && MonthNames[i][2] == c) return static_cast<int>(i) + 1;
  return 0;
}

// What readUnsigned gives for a number past 64 bits (and so what a size
// read from such a number is): never taken for a size, since it would be a
// wrong one.
constexpr std::uint64_t SizeOutOfRange = UINT64_MAX;
// Leading blanks, an optional sign, digits up to the first non-digit; too
// many digits saturate, '-' negates modulo 2^64, no digits give 0.
std::uint64_t readUnsigned(std::string_view text);
// The same for a day field, whose value stays within -999..999.
int readDay(std::string_view text);
// The value of a text of exactly `count` digits at `at`, or -1.
int fixedNumber(std::string_view text, std::size_t at, std::size_t count);
// Digits with optional thousands separators ("1,234,567"): the value, or
// false for any other text.
bool readGroupedDigits(std::string_view text, std::uint64_t& value);

// Days since 1970-01-01 of a proleptic Gregorian date; day 0 is the last of
// the month before.
long civilDays(int year, int month, int day);
// A listing shows a time instead of a year for recent entries, so a date
// more than a day ahead of today (a day of slack for time zones) is last
// year's.
int yearForTime(int month, int day, const std::tm& now);
// The inverse of civilDays.
void civilFromDays(long days, int& year, int& month, int& day);
// True for a real calendar date (the year only bounds February).
bool isCalendarDate(int year, int month, int day);

// Bit i of the mask is set where byte i of the 64 from `data` is a blank
// or lies past `available`, the bytes there are.
constexpr std::size_t BlockSize = 64;
inline std::uint64_t blankMask(const char* data, std::size_t available) {
  char padded[BlockSize];
  if (available < BlockSize) {
    std::memset(padded, ' ', BlockSize);
    std::memcpy(padded, data, available);
    data = padded;
  }
  std::uint64_t mask = 0;
#if defined(__SSE2__)
  const __m128i blank = _mm_set1_epi8(' ');
  for (std::size_t k = 0; k < BlockSize / 16; ++k) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * k));
    const auto bits = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, blank)));
    mask |= static_cast<std::uint64_t>(bits) << (16 * k);
  }
#else
  for (std::size_t i = 0; i < BlockSize; ++i) mask |= static_cast<std::uint64_t>(data[i] == ' ') << i;
#endif
  return mask;
}

// A token of a line split at blanks: its place in the line, so the name
// can be taken as "the rest of the line" behind any token.
struct Token {
  std::size_t begin, end;
};

// The first tokens of a line, split at blanks only: other bytes, tabs and
// control bytes too, belong to the token they stand in.
template <std::size_t Count>
struct Tokens {
  std::string_view text;
  // Only the first `count` are set: every line is cut, so no time goes to
  // clearing places it never fills.
  std::array<Token, Count> at;
  std::size_t count = 0;

  explicit Tokens(std::string_view line) : text(line) {
    // A block of 64 bytes at a time, by the mask of its blanks: where a
    // token starts and ends is the next set bit, so no branch is taken
    // per byte, and each token costs two bit searches.
    const std::size_t size = text.size();
    std::size_t found = 0;  // counted here, not in the member, so it stays in a register
    std::size_t begin = 0;
    bool open = false;  // a token runs on from the block before
    for (std::size_t base = 0; base < size && found < Count; base += BlockSize) {
      const std::uint64_t blanks = blankMask(text.data() + base, size - base);
      unsigned p = 0;
      while (found < Count) {
        if (!open) {
          const std::uint64_t starts = ~blanks & (~std::uint64_t{0} << p);
          if (starts == 0) break;
          p = static_cast<unsigned>(std::countr_zero(starts));
          begin = base + p;
          open = true;
        }
        const std::uint64_t ends = blanks & (~std::uint64_t{0} << p);
        if (ends == 0) break;
        p = static_cast<unsigned>(std::countr_zero(ends));
        at[found].begin = begin;
        at[found].end = base + p;
        ++found;
        open = false;
      }
    }
    if (open && found < Count) {
      at[found].begin = begin;
      at[found].end = size;
      ++found;
    }
    count = found;
  }
  std::string_view operator[](std::size_t k) const {
    return k < count ? text.substr(at[k].begin, at[k].end - at[k].begin) : std::string_view{};
  }
  // Everything behind token k, from its first non-blank byte on.
  std::string_view restAfter(std::size_t k) const {
    return k < count ? skipBlanks(text.substr(at[k].end)) : std::string_view{};
  }
};

// Appends into a fixed text, never past its end, always terminated.
template <std::size_t Size>
class FixedText {
 public:
  explicit FixedText(char (&area)[Size]) : area_(area) { area_[0] = '\0'; }
  void append(std::string_view text) {
    for (char c : text) {
      if (length_ + 1 >= Size) break;
      area_[length_++] = c;
    }
    area_[length_] = '\0';
  }
  void appendNumber(long value, int minDigits);
  std::size_t size() const { return length_; }

 private:
  char (&area_)[Size];
  std::size_t length_ = 0;
};

// Writes a number's decimal digits into `digits` (at least 24 bytes) and
// returns them; used by FixedText and for the signature's size text.
std::string_view decimalDigits(char* digits, std::uint64_t value);

template <std::size_t Size>
void FixedText<Size>::appendNumber(long value, int minDigits) {
  char digits[24];
  const std::string_view text =
      decimalDigits(digits, value < 0 ? static_cast<std::uint64_t>(-(value + 1)) + 1 : static_cast<std::uint64_t>(value));
  if (value < 0) append("-");
  for (int pad = static_cast<int>(text.size()) + (value < 0 ? 1 : 0); pad < minDigits; ++pad) append("0");
  append(text);
}
