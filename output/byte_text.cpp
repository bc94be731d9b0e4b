/*
 * Sorts bytes into text and non-text and writes the two substitute forms. isPlainText and
 * appendReadable both step through characterLengthAt, which adds the NUL rule to utf8Length, so
 * they agree on what counts as text. appendBase64 takes the bytes as they are, without that test.
 */
#include "output/byte_text.h"

#include <cstddef>
#include <cstdint>

namespace {

constexpr std::string_view ReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::string_view Base64Digits =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool isContinuation(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

// A plain-text character: valid UTF-8, and no NUL.
std::size_t characterLengthAt(std::string_view bytes, std::size_t at) {
  // utf8Length counts NUL as a character of length 1, so it has to be turned away here.
  return bytes[at] == '\0' ? 0 : utf8Length(bytes, at);
}

}  // namespace

// The second byte's range is what rules out overlong forms, surrogates and
// code points above U+10FFFF.
std::size_t utf8Length(std::string_view bytes, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[at + i]); };
  const std::uint8_t lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  // Narrowed below for four lead bytes: ED A0 80 would be U+D800, so after ED the second byte may
  // reach only 9F.
  std::uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // Lone continuation bytes, C0 and C1 (overlong forms only) and F5 and above end here.
    return 0;
  }
  // Needs `at` below the size; a character cut off by the end of the bytes counts as invalid.
  if (bytes.size() - at < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!isContinuation(byte(i))) return 0;
  }
  return length;
}

bool isPlainText(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = characterLengthAt(bytes, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

void appendReadable(std::string& out, std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = characterLengthAt(bytes, at);
    if (length == 0) {
      out.append(ReplacementCharacter);
      // Moves on by a single byte, so a cut-off E2 82 becomes two replacement characters.
      ++at;
    } else {
      out.append(bytes.substr(at, length));
      at += length;
    }
  }
}

void appendBase64(std::string& out, std::string_view bytes) {
  const auto octet = [&](std::size_t i) -> std::uint32_t {
    return i < bytes.size() ? static_cast<std::uint8_t>(bytes[i]) : 0;
  };
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    // Bytes past the end read as 0: "M" (4D) gives the group 4D0000, whose first two digits are T
    // and Q, written as "TQ==".
    const std::uint32_t group = octet(at) << 16 | octet(at + 1) << 8 | octet(at + 2);
    const std::size_t taken = bytes.size() - at;  // 1, 2, or 3 and more
    out.push_back(Base64Digits[group >> 18]);
    out.push_back(Base64Digits[(group >> 12) & 0x3F]);
    out.push_back(taken > 1 ? Base64Digits[(group >> 6) & 0x3F] : '=');
    out.push_back(taken > 2 ? Base64Digits[group & 0x3F] : '=');
  }
}
