/*
 * Finds where the data connection should go by trying each possible start in the reply and taking
 * the first group of the right shape. Both parsers share readNumber, which moves the position past
 * the digits it accepts, and keep nothing between calls. Their outputs count only when the result
 * is true.
 */
#include "ftp/passive_reply.h"

#include <array>
#include <cctype>
#include <cstddef>

namespace {

constexpr std::size_t CodeLength = 4;  // "229 " or "227-"
constexpr unsigned HighestPort = 65535;
constexpr unsigned HighestByte = 255;

bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Reads a decimal number at `at` no larger than `limit`; false for none.
bool readNumber(std::string_view text, std::size_t& at, unsigned limit, unsigned& value) {
  const std::size_t start = at;
  value = 0;
  while (at < text.size() && isDigit(text[at])) {
    value = value * 10 + static_cast<unsigned>(text[at] - '0');
    // Checked at every digit, so a long run of digits is rejected before value can overflow.
    if (value > limit) return false;
    ++at;
  }
  return at > start;
}

}  // namespace

bool parseEpsvPort(std::string_view reply, std::uint16_t& port) {
  for (std::size_t open = reply.find('('); open != std::string_view::npos; open = reply.find('(', open + 1)) {
    // (<d><d><d>port<d>) with one printable delimiter that is no digit.
    std::size_t at = open + 1;
    // Gives up rather than continuing: a later parenthesis would have even less text behind it.
    if (at + 3 >= reply.size()) return false;
    const char d = reply[at];
    if (isDigit(d) || d < '!' || d > '~') continue;
    if (reply[at + 1] != d || reply[at + 2] != d) continue;
    at += 3;
    unsigned value = 0;
    if (!readNumber(reply, at, HighestPort, value) || value == 0) continue;
    // In "(|||6446|)" the position now stands on the last '|', which must be followed by ')'.
    if (at + 1 >= reply.size() || reply[at] != d || reply[at + 1] != ')') continue;
    port = static_cast<std::uint16_t>(value);
    return true;
  }
  return false;
}

bool parsePasvTarget(std::string_view reply, std::uint32_t& addressNetOrder, std::uint16_t& port) {
  // The code's own digits are no part of the group.
  for (std::size_t start = reply.size() > CodeLength ? CodeLength : reply.size(); start < reply.size(); ++start) {
    // Starts only at a number's first digit; otherwise the rejected 300 in "300,1,2" would be
    // tried again as "00".
    if (!isDigit(reply[start]) || (start > 0 && isDigit(reply[start - 1]))) continue;
    std::array<unsigned, 6> n{};
    std::size_t at = start;
    bool whole = true;
    for (std::size_t i = 0; i < n.size() && whole; ++i) {
      if (i > 0) {
        if (at >= reply.size() || reply[at] != ',') whole = false;
        else ++at;
      }
      whole = whole && readNumber(reply, at, HighestByte, n[i]);
    }
    if (!whole) continue;
    const unsigned char bytes[4] = {static_cast<unsigned char>(n[0]), static_cast<unsigned char>(n[1]),
                                    static_cast<unsigned char>(n[2]), static_cast<unsigned char>(n[3])};
    std::uint32_t address = 0;
    auto* out = reinterpret_cast<unsigned char*>(&address);
    // Filling the bytes in memory order puts h1 first on any host, which is network order.
    for (int i = 0; i < 4; ++i) out[i] = bytes[i];
    addressNetOrder = address;
    // High byte first: 19,137 gives 19 * 256 + 137 = 5001.
    port = static_cast<std::uint16_t>(n[4] * 256 + n[5]);
    return port != 0;
  }
  return false;
}
