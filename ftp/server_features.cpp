/*
 * Turns the text of one reply into a ServerFeatures and keeps nothing between calls. parseFeatures
 * checks the code, cuts the reply at each '\n' and hands the feature lines to takeFeature, which
 * matches the first word and sets fields. The pieces are views into the caller's reply, and only
 * the MLST facts are copied out.
 */
#include "ftp/server_features.h"

namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool sameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (upper(a[i]) != upper(b[i])) return false;
  return true;
}

// '\r' is dropped at the end only, where cutting a CR LF line at '\n' leaves it.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

void takeFeature(std::string_view line, ServerFeatures& out) {
  const std::string_view feature = trimmed(line);
  const std::size_t blank = feature.find(' ');
  const std::string_view name = feature.substr(0, blank);
  // Calling substr with npos would throw, so a feature without a blank gets an empty argument
  // here.
  const std::string_view argument = blank == std::string_view::npos ? std::string_view{} : trimmed(feature.substr(blank));
  if (sameNoCase(name, "MLST")) {
    out.mlst = true;
    out.mlstFacts.assign(argument);
  } else if (sameNoCase(name, "UTF8")) {
    out.utf8 = true;
  } else if (sameNoCase(name, "AUTH")) {
    // "AUTH TLS", or a list such as "AUTH TLS;SSL" or "AUTH SSL TLS".
    for (std::size_t at = 0; at < argument.size();) {
      std::size_t end = argument.find_first_of(" ;,", at);
      if (end == std::string_view::npos) end = argument.size();
      if (sameNoCase(argument.substr(at, end - at), "TLS")) out.authTls = true;
      // Steps over the separator: in "SSL TLS" the first word ends at 3 and the next starts at 4.
      // After the last word this passes the size and ends the loop.
      at = end + 1;
    }
  } else if (sameNoCase(name, "EPSV")) {
    out.epsv = true;
  } else if (sameNoCase(name, "PASV")) {
    out.pasv = true;
  }
}

}  // namespace

ServerFeatures parseFeatures(std::string_view reply) {
  ServerFeatures out;
  // The size test also makes reading reply[3] below valid.
  if (reply.size() < 4 || reply.substr(0, 3) != "211") return out;
  out.received = true;
  // A one-line "211 no features" has nothing to read.
  if (reply[3] != '-') return out;
  std::size_t at = reply.find('\n');
  // A '\n' that is the reply's last byte starts no further line.
  while (at != std::string_view::npos && at + 1 < reply.size()) {
    const std::size_t begin = at + 1;
    at = reply.find('\n', begin);
    const std::string_view line = reply.substr(begin, at == std::string_view::npos ? std::string_view::npos : at - begin);
    // The last line; some servers also put "211-" before every line.
    if (line.size() >= 4 && line.substr(0, 3) == "211" && line[3] == ' ') break;
    if (line.size() >= 4 && line.substr(0, 4) == "211-") {
      takeFeature(line.substr(4), out);
      continue;
    }
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) takeFeature(line, out);
  }
  return out;
}
