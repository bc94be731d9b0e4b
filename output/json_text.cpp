/*
 * Writes bytes as a quoted JSON string. The input is walked one UTF-8 character at a time, and the
 * length utf8Length gives decides: a longer character is copied whole, a single byte goes through
 * the table of escapes, and a byte that starts no valid character is escaped or copied raw, as the
 * caller chose.
 */
#include "output/json_text.h"

#include <cstdint>

#include "output/byte_text.h"

namespace {

constexpr std::string_view HexDigits = "0123456789abcdef";

void appendEscape(std::string& out, unsigned code) {
  out.append("\\u");
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(HexDigits[(code >> shift) & 0xF]);
}

void appendCharacter(std::string& out, std::uint8_t byte) {
  switch (byte) {
    case '"': out.append("\\\""); return;
    case '\\': out.append("\\\\"); return;
    case '\b': out.append("\\b"); return;
    case '\f': out.append("\\f"); return;
    case '\n': out.append("\\n"); return;
    case '\r': out.append("\\r"); return;
    case '\t': out.append("\\t"); return;
    default: break;
  }
  if (byte < 0x20 || byte == 0x7F) {
    appendEscape(out, byte);
  } else {
    out.push_back(static_cast<char>(byte));
  }
}

enum class InvalidByte { Escaped, Raw };

void appendString(std::string& out, std::string_view bytes, InvalidByte invalid) {
  out.push_back('"');
  for (std::size_t at = 0; at < bytes.size();) {
    const auto byte = static_cast<std::uint8_t>(bytes[at]);
    const std::size_t length = utf8Length(bytes, at);
    if (length == 0) {
      if (invalid == InvalidByte::Escaped) {
        appendEscape(out, 0xDC00u + byte);  // the byte itself, restorable
      } else {
        out.push_back(static_cast<char>(byte));
      }
      // Only this one byte is passed over, so a valid character right after it is still found.
      ++at;
    } else if (length == 1) {
      appendCharacter(out, byte);
      ++at;
    } else {
      out.append(bytes.substr(at, length));
      at += length;
    }
  }
  out.push_back('"');
}

}  // namespace

void appendJsonString(std::string& out, std::string_view bytes) { appendString(out, bytes, InvalidByte::Escaped); }

void appendJsonBytes(std::string& out, std::string_view bytes) { appendString(out, bytes, InvalidByte::Raw); }

std::string jsonString(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 2);
  appendJsonString(out, bytes);
  return out;
}
