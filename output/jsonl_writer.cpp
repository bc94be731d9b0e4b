/*
 * Turns one listing record into one JSON object on a line of its own; JsonlFile hands this
 * function to its base class. Keys and values are appended in turn straight to the output, so a
 * key's comma depends on how the text before it ended.
 */
#include "output/jsonl_writer.h"

#include <cstdint>
#include <string_view>

#include "output/byte_text.h"
#include "output/json_text.h"
#include "output/output_paths.h"
#include "output/record_values.h"

namespace {

// Every key but an object's first is preceded by a comma.
void appendKey(std::string& out, std::string_view key, std::string_view keySuffix = {}) {
  // out must not be empty. A brace inside a string value cannot be mistaken for the object's
  // start, since the closing quote follows it.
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
    appendJsonString(out, bytes);
    return;
  }
  std::string text;
  appendReadable(text, bytes);
  appendJsonString(out, text);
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
  appendJsonString(out, recordTypeName(record.type));
  appendKey(out, "size");
  appendSize(out, record);
  appendKey(out, "modified");
  // The quote goes in before it is known whether there is a day; if not, the text is cut back to
  // here and null takes its place.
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

JsonlFile::JsonlFile() : RecordFile(JsonlSuffix, {}, appendJsonLine) {}
