// Which bytes pass as text, the readable stand-in for the rest, and base64.
#include "output/byte_text.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/unit/record_samples.h"

namespace {

using namespace std::string_literals;

// Each row drives two functions: `plain` is the verdict of isPlainText, `readable` what
// appendReadable adds. Where `plain` is true, both strings are equal, as text passes through
// unchanged.
struct TextCase {
  const char* quirk;
  std::string bytes;
  bool plain;
  std::string readable;  // U+FFFD is EF BF BD
};

// One U+FFFD replaces each bad byte, not each bad sequence: the overlong E0 80 AF gives three.
// Good bytes beside a bad one stay, so E2 before "a" costs only the E2. The `s` suffix keeps a NUL
// inside the string, and literals are split before "a" or "b" because a hex escape would take
// those letters as further digits.
const TextCase textCases[] = {
    {"empty", "", true, ""},
    {"ASCII", "/pub/a b", true, "/pub/a b"},
    {"control bytes and DEL are text", "\x01\t\x1F\x7F", true, "\x01\t\x1F\x7F"},
    {"NUL is not", "a\0b"s, false, "a\xEF\xBF\xBD" "b"},
    {"two-byte UTF-8, lowest and highest", "\xC2\x80\xDF\xBF", true, "\xC2\x80\xDF\xBF"},
    {"three-byte UTF-8, lowest and highest", "\xE0\xA0\x80\xEF\xBF\xBF", true, "\xE0\xA0\x80\xEF\xBF\xBF"},
    {"last code point U+10FFFF", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},
    {"Latin-1", "caf\xE9", false, "caf\xEF\xBF\xBD"},
    {"lone continuation", "\x80", false, "\xEF\xBF\xBD"},
    {"C0 and C1 never start a character", "\xC0\x80\xC1\xBF", false,
     "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"overlong three bytes", "\xE0\x80\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"overlong four bytes", "\xF0\x80\x80\xAF", false,
     "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"surrogate", "\xED\xB0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"last before the surrogates", "\xED\x9F\xBF", true, "\xED\x9F\xBF"},
    {"above U+10FFFF", "\xF4\x90\x80\x80", false,
     "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"F5 and up never start a character", "\xF5\xFF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"cut at the end: only the bytes, the rest kept", "ok\xE2\x82", false, "ok\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"cut by a plain byte, which stays", "\xE2" "a\xE2\x82\xAC", false, "\xEF\xBF\xBD" "a\xE2\x82\xAC"},
};

TEST(ByteText, PlainTextIsValidUtf8WithoutNul) {
  for (const TextCase& c : textCases) {
    EXPECT_EQ(isPlainText(c.bytes), c.plain) << c.quirk;
    // The prefix shows that appendReadable adds to the string and keeps what it already holds.
    std::string readable = "pre:";
    appendReadable(readable, c.bytes);
    EXPECT_EQ(readable, "pre:" + c.readable) << c.quirk << ": " << samples::visible(readable);
    EXPECT_TRUE(isPlainText(readable)) << c.quirk;
  }
}

// Three bytes make four characters: "f" leaves one byte over and ends in two '=', "fo" leaves two
// and ends in one. FF FE FD gives '/' and would show a sign-extended char.
TEST(ByteText, Base64OfEveryLengthRemainder) {
  const struct {
    std::string bytes;
    const char* base64;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"\xFF\xFE\xFD", "//79"},
      {"\0\0"s, "AAA="},
  };
  for (const auto& c : cases) {
    std::string out = "x";
    appendBase64(out, c.bytes);
    EXPECT_EQ(out, std::string("x") + c.base64) << samples::visible(c.bytes);
  }
}

TEST(ByteText, Base64ComesBackThroughCoreutils) {
  if (!samples::haveCommand("base64")) GTEST_SKIP() << "base64 is not installed";
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  for (std::size_t length = 0; length <= 4; ++length) {
    // 252 is 84 groups of three, so lengths 252 to 256 leave 0, 1, 2, 0 and 1 bytes over; the last
    // round holds every byte value.
    const std::string bytes = all.substr(0, 252 + length);
    std::string encoded;
    appendBase64(encoded, bytes);
    samples::ScratchFile file("encoded");
    file.write(encoded);
    bool ok = false;
    EXPECT_EQ(samples::commandOutput("base64 -d " + file.path(), ok), bytes) << length;
    EXPECT_TRUE(ok);
  }
}

}  // namespace
