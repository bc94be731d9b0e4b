/*
 * Reduces a pasted SHA-256 fingerprint to 32 raw bytes and prints them again in one spelling.
 * pinnedFingerprint strips blanks and at most one prefix, then tries fromHex and, only after a
 * prefix, fromBase64. Both decoders fill the same array and succeed only with exactly 32 bytes, so
 * a cut or overlong text gives nullopt.
 */
#include "app/fingerprint_text.h"

#include <array>
#include <cstdio>

#include "tree/listing_text.h"

namespace {

constexpr std::size_t Sha256Bytes = 32;
// base64 of 32 bytes: 43 characters and one '=' of padding.
constexpr std::size_t Base64Length = 43;

// Before the digest, in the forms tools print it; any letter case.
constexpr std::string_view Prefixes[] = {"sha256 fingerprint=", "sha256:", "sha256="};

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Hex pairs, colons between them optional.
bool fromHex(std::string_view text, std::array<unsigned char, Sha256Bytes>& out) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size();) {
    // A colon is skipped only with text on both sides; at either end it falls through to the pair
    // checks and fails.
    if (text[i] == ':' && i > 0 && i + 1 < text.size()) {
      ++i;
      continue;
    }
    // Stops at half a pair, and at a 33rd pair before it could be written past the array.
    if (i + 1 >= text.size() || count == Sha256Bytes) return false;
    const int high = hexValue(text[i]);
    const int low = hexValue(text[i + 1]);
    if (high < 0 || low < 0) return false;
    out[count++] = static_cast<unsigned char>(high * 16 + low);
    i += 2;
  }
  return count == Sha256Bytes;
}

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool fromBase64(std::string_view text, std::array<unsigned char, Sha256Bytes>& out) {
  if (text.size() == Base64Length + 1 && text.back() == '=') text.remove_suffix(1);
  if (text.size() != Base64Length) return false;
  unsigned bits = 0;
  int held = 0;
  std::size_t count = 0;
  for (char c : text) {
    const int value = base64Value(c);
    if (value < 0) return false;
    bits = (bits << 6) | static_cast<unsigned>(value);
    held += 6;
    // Each character adds 6 bits and a byte leaves once 8 are held: two characters make 12 bits,
    // so one byte goes out and 4 bits stay. All 43 make 258 bits, which is 32 bytes and 2 spare
    // bits.
    if (held >= 8) {
      held -= 8;
      out[count++] = static_cast<unsigned char>(bits >> held);
      bits &= (1u << held) - 1;
    }
  }
  // The last character's unused bits are 0 in a canonical encoding.
  return count == Sha256Bytes && bits == 0;
}

}  // namespace

std::optional<std::string> pinnedFingerprint(std::string_view text) {
  text = trimmed(text);
  bool prefixed = false;
  // No prefix is the start of another, so their order does not matter.
  for (std::string_view prefix : Prefixes) {
    if (startsWithNoCase(text, prefix)) {
      text = trimmed(text.substr(prefix.size()));
      prefixed = true;
      break;
    }
  }
  std::array<unsigned char, Sha256Bytes> digest{};
  // base64 only after a prefix: bare, 43 characters might be a cut hex text.
  if (!fromHex(text, digest) && !(prefixed && fromBase64(text, digest))) return std::nullopt;
  std::string pairs;
  // Room for a colon, two digits and the closing NUL.
  char pair[4];
  for (std::size_t i = 0; i < digest.size(); ++i) {
    std::snprintf(pair, sizeof pair, i == 0 ? "%02X" : ":%02X", digest[i]);
    pairs += pair;
  }
  return pairs;
}
