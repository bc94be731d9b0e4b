#include "output/jsonl_writer.h"

#include <cstdint>
#include <string_view>

#include "output/byte_text.h"
#include "output/record_values.h"

namespace {

constexpr std::string_view HexDigits = "0123456789abcdef";

// `text` is plain text: only what JSON forbids or what would upset a
// terminal is escaped, every other character stays as it is.
void appendString(std::string& out, std::string_view text) {
  out.push_back('"');
  for (const char c : text) {
    const auto byte = static_cast<std::uint8_t>(c);
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out.append("\\u00");
          out.push_back(HexDigits[byte >> 4]);
          out.push_back(HexDigits[byte & 0xF]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

// Every key but an object's first is preceded by a comma.
void appendKey(std::string& out, std::string_view key, std::string_view keySuffix = {}) {
  if (out.back() != '{') out.push_back(',');
  out.push_back('"');
  out.append(key);
  out.append(keySuffix);
  out.append("\":");
}

// `key` with the bytes as text, or the readable stand-in and `key_base64`.
void appendBytesField(std::string& out, std::string_view key, std::string_view bytes) {
  appendKey(out, key);
  if (isPlainText(bytes)) {
    appendString(out, bytes);
    return;
  }
  std::string text;
  appendReadable(text, bytes);
  appendString(out, text);
  appendKey(out, key, "_base64");
  out.push_back('"');
  appendBase64(out, bytes);
  out.push_back('"');
}

}  // namespace

void appendJsonLine(std::string& out, const ListingRecord& record) {
  out.push_back('{');
  appendBytesField(out, "path", record.path);
  appendKey(out, "type");
  appendString(out, recordTypeName(record.type));
  appendKey(out, "size");
  appendSize(out, record);
  appendKey(out, "modified");
  const std::size_t valueStart = out.size();
  out.push_back('"');
  if (appendModified(out, record)) {
    out.push_back('"');
  } else {
    out.resize(valueStart);
    out.append("null");
  }
  appendKey(out, "year_guessed");
  out.append(record.yearGuessed ? "true" : "false");
  if (record.type == RecordType::Link) appendBytesField(out, "target", record.linkTarget);
  appendBytesField(out, "server_line", record.serverLine);
  out.append("}\n");
}

JsonlFile::JsonlFile() : RecordFile(".jsonl", {}, appendJsonLine) {}
