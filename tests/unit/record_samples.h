// Names that a text format gets wrong when it is careless, for the round
// trips of the JSON Lines and CSV writers; and a way to hand a written file
// to the tool a user would read it with (jq, python3's csv module).
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "output/listing_record.h"

namespace samples {

using namespace std::string_literals;

// Shows bytes with the unprintable ones escaped, for failure messages.
inline std::string visible(const std::string& bytes) {
  std::string out;
  for (const unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out.append(hex);
    }
  }
  return out;
}

struct NameSample {
  const char* quirk;
  std::string bytes;
};

inline std::string allHighBytes() {
  std::string bytes = "/high-";
  for (int b = 0x80; b <= 0xFF; ++b) bytes.push_back(static_cast<char>(b));
  return bytes;
}

inline std::string allControlBytes() {
  std::string bytes = "/ctl-";
  for (int b = 0x01; b < 0x20; ++b) bytes.push_back(static_cast<char>(b));
  bytes.push_back('\x7F');
  return bytes;
}

inline const std::vector<NameSample>& trickyNames() {
  static const std::vector<NameSample> names = {
      {"plain ASCII", "/pub/README"},
      {"UTF-8 in two and three bytes", "/m\xC3\xBAsica/can\xE2\x82\xAC.txt"},
      {"UTF-8 in four bytes", "/\xF0\x9F\x93\x81 folder"},
      {"Latin-1 byte, not UTF-8", "/caf\xE9"},
      {"every byte 0x80-0xFF", allHighBytes()},
      {"lone continuation byte", "/\x80x"},
      {"sequence cut at the end", "/euro\xE2\x82"},
      {"overlong slash", "/\xC0\xAF"},
      {"surrogate half", "/\xED\xA0\x80"},
      {"above U+10FFFF", "/\xF4\x90\x80\x80"},
      {"NUL inside", "/a\0b"s},
      {"every control byte and DEL", allControlBytes()},
      {"double quotes", "/say \"hi\""},
      {"backslashes and a JSON escape as text", "/dir\\x\\u00e9\\"},
      {"commas", "/a,b,,c"},
      {"CR LF, lone CR, lone LF", "/one\r\ntwo\rthree\nfour"},
      {"blanks at both ends", " /spaced "},
      {"Latin-1 next to a quote and a comma", "/\xE9\",\xE9"},
  };
  return names;
}

// Names of up to 40 bytes drawn from a fixed seed, mostly from the bytes a
// format must take care of: controls, NUL, quote, comma, backslash, bytes
// 0x80-0xFF alone, and whole UTF-8 characters of two to four bytes.
inline std::vector<std::string> randomNames(std::size_t count) {
  static const std::string pieces[] = {"\0"s, "\x01", "\t", "\n", "\r", "\x1F", "\x7F", "\"", ",", "\\", "a",
                                       " ", "/", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x93\x81", "\xED\x9F\xBF"};
  std::mt19937 random(20261224);
  std::uniform_int_distribution<std::size_t> length(0, 40), piece(0, std::size(pieces) - 1), coin(0, 3);
  std::uniform_int_distribution<int> high(0x80, 0xFF);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < count; ++i) {
    std::string name = "/";
    for (std::size_t n = length(random); name.size() < n;) {
      if (coin(random) == 0) {
        name.push_back(static_cast<char>(high(random)));
      } else {
        name += pieces[piece(random)];
      }
    }
    names.push_back(std::move(name));
  }
  return names;
}

// Every tricky name, then 3000 random ones: a whole file's worth.
inline std::vector<std::string> roundTripNames() {
  std::vector<std::string> names;
  for (const NameSample& name : trickyNames()) names.push_back(name.bytes);
  for (std::string& name : randomNames(3000)) names.push_back(std::move(name));
  return names;
}

// The lines `append` writes for one file entry per name; `paths` gets the
// names each followed by NUL, as the README's one-liners print them.
template <class Append>
std::string linesOf(const std::vector<std::string>& names, Append append, std::string& paths) {
  std::string lines;
  for (const std::string& name : names) {
    append(lines, ListingRecord{.path = name, .serverLine = name});
    paths += name + '\0';
  }
  return lines;
}

// Where two long byte strings part, for a failure message.
inline std::string firstDifference(const std::string& got, const std::string& expected) {
  std::size_t at = 0;
  while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
  return "they part at byte " + std::to_string(at) + ": got \"" + visible(got.substr(at, 40)) + "\", expected \"" +
         visible(expected.substr(at, 40)) + "\"";
}

// A link whose three texts all hold the sample, so every byte field of a
// line is checked at once.
inline ListingRecord linkRecord(const std::string& bytes, std::string& target, std::string& line) {
  target = "../" + bytes;
  line = "lrwxrwxrwx 1 ftp ftp 9 Mar  3  2019 " + bytes;
  return ListingRecord{.path = bytes,
                       .type = RecordType::Link,
                       .size = 9,
                       .year = 2019,
                       .month = 3,
                       .day = 3,
                       .linkTarget = target,
                       .serverLine = line};
}

// A fresh file in a fresh folder, removed with the object.
class ScratchFile {
 public:
  explicit ScratchFile(const std::string& name) {
    char pattern[] = "/tmp/torvane-records-XXXXXX";
    if (mkdtemp(pattern) != nullptr) dir_ = pattern;
    path_ = dir_ + "/" + name;
  }
  ~ScratchFile() { std::filesystem::remove_all(dir_); }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  const std::string& path() const { return path_; }
  void write(const std::string& bytes) const { std::ofstream(path_, std::ios::binary) << bytes; }

 private:
  std::string dir_;
  std::string path_;
};

// Standard output of `command` as raw bytes; `ok` false when it, or any
// part of its pipeline, did not exit with 0.
inline std::string commandOutput(const std::string& command, bool& ok) {
  std::string quoted = "'";
  for (const char c : command) {
    if (c == '\'') {
      quoted.append("'\\''");
    } else {
      quoted.push_back(c);
    }
  }
  quoted.push_back('\'');
  std::string out;
  FILE* pipe = ::popen(("bash -o pipefail -c " + quoted).c_str(), "r");
  if (pipe == nullptr) {
    ok = false;
    return out;
  }
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ok = ::pclose(pipe) == 0;
  return out;
}

inline bool haveCommand(const std::string& name) {
  bool ok = false;
  commandOutput("command -v " + name + " >/dev/null 2>&1", ok);
  return ok;
}

// A test with a fresh folder of its own (dir_), removed when it ends.
class ScratchFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/torvane-records-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  static std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string dir_;
};

}  // namespace samples
