// JSON Lines: one exact line per kind of entry, then what jq makes of the
// lines, with the README's one-liners, for names of every awkward kind.
#include "output/jsonl_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/unit/record_samples.h"

namespace {

using namespace std::literals;

// One row of the table below. OneLinePerEntry appends `record` as JSON and compares the result
// with `line`; `quirk` only labels a failure.
struct JsonCase {
  const char* quirk;
  ListingRecord record;
  // Without the final newline, which the test adds itself. The keys stand in the order in which
  // they must be written, because the comparison is of text and not of parsed JSON.
  std::string line;
};

// A field that a row leaves out keeps its default, and the expected lines show what that gives:
// type "file", size 0 and a null date. A date that doesn't exist makes `modified` null even when a
// valid time is set, while a bad hour drops only the time. A `_base64` key appears just after its
// text when the bytes are not UTF-8 or contain NUL: the five bytes 2F 63 61 66 E9 become
// "L2NhZuk=". The split literal before "b" keeps that letter from being read as part of the hex
// escape \xBD.
const JsonCase jsonCases[] = {
    {"a Unix file with a time and no year",
     {.path = "/pub/README", .size = 12345, .year = 1997, .month = 1, .day = 15, .hour = 12, .minute = 34,
      .yearGuessed = true, .serverLine = "-rw-r--r--   1 ftp ftp 12345 Jan 15 12:34 README"},
     R"({"path":"/pub/README","type":"file","size":12345,"modified":"1997-01-15T12:34","year_guessed":true,)"
     R"("server_line":"-rw-r--r--   1 ftp ftp 12345 Jan 15 12:34 README"})"},
    {"a directory with a day only",
     {.path = "/pub", .type = RecordType::Directory, .year = 1996, .month = 11, .day = 8,
      .serverLine = "drwxr-xr-x   2 ftp ftp 4096 Nov  8  1996 pub"},
     R"({"path":"/pub","type":"dir","size":0,"modified":"1996-11-08","year_guessed":false,)"
     R"("server_line":"drwxr-xr-x   2 ftp ftp 4096 Nov  8  1996 pub"})"},
    {"MLSD: a minute in UTC",
     {.path = "/a", .size = 1, .year = 2019, .month = 3, .day = 3, .hour = 17, .minute = 14, .utc = true,
      .serverLine = "type=file;size=1;modify=20190303171402; a"},
     R"({"path":"/a","type":"file","size":1,"modified":"2019-03-03T17:14Z","year_guessed":false,)"
     R"("server_line":"type=file;size=1;modify=20190303171402; a"})"},
    {"UTC but only a day: no zone on a date",
     {.path = "/a", .year = 2019, .month = 3, .day = 3, .utc = true, .serverLine = "x"},
     R"({"path":"/a","type":"file","size":0,"modified":"2019-03-03","year_guessed":false,"server_line":"x"})"},
    {"midnight is a time",
     {.path = "/a", .year = 2019, .month = 12, .day = 31, .hour = 0, .minute = 0, .serverLine = "x"},
     R"({"path":"/a","type":"file","size":0,"modified":"2019-12-31T00:00","year_guessed":false,"server_line":"x"})"},
    {"no day known",
     {.path = "/a", .serverLine = "x"},
     R"({"path":"/a","type":"file","size":0,"modified":null,"year_guessed":false,"server_line":"x"})"},
    {"February 29 of a leap year",
     {.path = "/a", .year = 2024, .month = 2, .day = 29, .serverLine = "x"},
     R"({"path":"/a","type":"file","size":0,"modified":"2024-02-29","year_guessed":false,"server_line":"x"})"},
    {"February 29 of another year is no date",
     {.path = "/a", .year = 2023, .month = 2, .day = 29, .hour = 1, .minute = 2, .serverLine = "x"},
     R"({"path":"/a","type":"file","size":0,"modified":null,"year_guessed":false,"server_line":"x"})"},
    {"a year beyond four digits is no date",
     {.path = "/a", .year = 10000, .month = 1, .day = 1, .serverLine = "x"},
     R"({"path":"/a","type":"file","size":0,"modified":null,"year_guessed":false,"server_line":"x"})"},
    {"an hour 24 leaves the day",
     {.path = "/a", .year = 2020, .month = 1, .day = 2, .hour = 24, .minute = 0, .serverLine = "x"},
     R"({"path":"/a","type":"file","size":0,"modified":"2020-01-02","year_guessed":false,"server_line":"x"})"},
    {"the largest size",
     {.path = "/big", .size = UINT64_MAX, .serverLine = "x"},
     R"({"path":"/big","type":"file","size":18446744073709551615,"modified":null,"year_guessed":false,)"
     R"("server_line":"x"})"},
    {"a link and its target",
     {.path = "/l", .type = RecordType::Link, .size = 7, .linkTarget = "/target", .serverLine = "l -> /target"},
     R"({"path":"/l","type":"link","size":7,"modified":null,"year_guessed":false,"target":"/target",)"
     R"("server_line":"l -> /target"})"},
    {"a link whose target was not shown",
     {.path = "/l", .type = RecordType::Link, .serverLine = "l"},
     R"({"path":"/l","type":"link","size":0,"modified":null,"year_guessed":false,"target":"","server_line":"l"})"},
    {"a target is only written for links",
     {.path = "/f", .linkTarget = "/ignored", .serverLine = "f"},
     R"({"path":"/f","type":"file","size":0,"modified":null,"year_guessed":false,"server_line":"f"})"},
    {"another kind of entry",
     {.path = "/dev/null", .type = RecordType::Other, .serverLine = "c"},
     R"({"path":"/dev/null","type":"other","size":0,"modified":null,"year_guessed":false,"server_line":"c"})"},
    {"escapes: quote, backslash, the short forms, other controls and DEL",
     {.path = "/\"\\\b\f\n\r\t\x01\x1F\x7F/", .serverLine = ""},
     R"({"path":"/\"\\\b\f\n\r\t\u0001\u001f\u007f/","type":"file","size":0,"modified":null,)"
     R"("year_guessed":false,"server_line":""})"},
    {"UTF-8 is written as it is",
     {.path = "/m\xC3\xBAsica", .serverLine = "x"},
     "{\"path\":\"/m\xC3\xBAsica\",\"type\":\"file\",\"size\":0,\"modified\":null,\"year_guessed\":false,"
     "\"server_line\":\"x\"}"},
    {"Latin-1 in the name: a stand-in and the exact bytes",
     {.path = "/caf\xE9", .serverLine = "x"},
     "{\"path\":\"/caf\xEF\xBF\xBD\",\"path_base64\":\"L2NhZuk=\",\"type\":\"file\",\"size\":0,"
     "\"modified\":null,\"year_guessed\":false,\"server_line\":\"x\"}"},
    {"a NUL byte: a stand-in and the exact bytes",
     {.path = "a\0b"sv, .serverLine = "x"},
     "{\"path\":\"a\xEF\xBF\xBD" "b\",\"path_base64\":\"YQBi\",\"type\":\"file\",\"size\":0,"
     "\"modified\":null,\"year_guessed\":false,\"server_line\":\"x\"}"},
    {"Latin-1 in the target and the server's line",
     {.path = "/l", .type = RecordType::Link, .linkTarget = "../caf\xE9",
      .serverLine = "-rw-r--r-- 1 ftp ftp 3 Jan  1  2020 caf\xE9"},
     "{\"path\":\"/l\",\"type\":\"link\",\"size\":0,\"modified\":null,\"year_guessed\":false,"
     "\"target\":\"../caf\xEF\xBF\xBD\",\"target_base64\":\"Li4vY2Fm6Q==\","
     "\"server_line\":\"-rw-r--r-- 1 ftp ftp 3 Jan  1  2020 caf\xEF\xBF\xBD\","
     "\"server_line_base64\":\"LXJ3LXItLXItLSAxIGZ0cCBmdHAgMyBKYW4gIDEgIDIwMjAgY2Fm6Q==\"}"},
};

// Compares the whole buffer, so a missing newline, a second one or a changed key order fails as
// surely as a wrong value.
TEST(JsonlWriter, OneLinePerEntry) {
  for (const JsonCase& c : jsonCases) {
    // The buffer starts with a line already in it, so a writer that cleared or replaced its output
    // instead of appending would fail each row.
    std::string out = "{\"earlier\":1}\n";
    appendJsonLine(out, c.record);
    EXPECT_EQ(out, "{\"earlier\":1}\n" + c.line + "\n") << c.quirk << "\n" << samples::visible(out);
  }
}

// Feeds the written lines to the real jq, so these tests check what another JSON reader
// understands, where the table above checks the exact text.
class JqReading : public ::testing::Test {
 protected:
  // A skip in SetUp keeps the test body from running, so a machine without jq reports these tests
  // as skipped and not as failed.
  void SetUp() override {
    if (!samples::haveCommand("jq")) GTEST_SKIP() << "jq is not installed (scripts/install-deps.sh installs it)";
  }
  // jq with `arguments` on a file of `lines`; `then` is a pipe behind it.
  std::string jq(const std::string& arguments, const std::string& lines, bool& ok, const std::string& then = {}) {
    // A local of this call, so the file object stays alive until commandOutput has returned jq's
    // output.
    samples::ScratchFile file("host.jsonl");
    file.write(lines);
    // The pieces form one shell command, so `arguments` must bring its own quotes around a filter.
    // `then` comes after the file name, which makes it act on jq's output and not on its input.
    return samples::commandOutput("jq " + arguments + " " + file.path() + then, ok);
  }
};

// The README's one-liner that prints every path as its exact bytes, each
// followed by NUL: the base64 of each path and of a NUL, decoded in one go.
constexpr const char* ExactPaths = R"(-r '(.path_base64 // (.path | @base64)), "AA=="')";

// Each name gets a single link record, since the `target` key is written only for links. All three
// texts are then read back through jq and base64 and compared as bytes.
TEST_F(JqReading, EveryTextComesBackByteForByte) {
  for (const samples::NameSample& name : samples::trickyNames()) {
    // Both texts are handed to linkRecord empty and serve further down as the expected bytes, so
    // they have to outlive the record and stay unchanged until the loop over the keys is done.
    std::string target, serverLine, lines;
    appendJsonLine(lines, samples::linkRecord(name.bytes, target, serverLine));
    bool ok = false;
    // jq's `//` takes the right side when the left is null or missing, so a path without
    // `path_base64` is encoded from its plain text. For "/caf\xE9" jq prints "L2NhZuk=" and
    // "AA==", which decode to the five bytes and one NUL.
    const std::string pathBytes = jq(ExactPaths, lines, ok, " | base64 -d");
    EXPECT_TRUE(ok) << name.quirk;
    // Adds one NUL character to match the one that ExactPaths puts after each path.
    EXPECT_EQ(pathBytes, name.bytes + '\0') << name.quirk << ": " << samples::visible(pathBytes);
    // The keys are std::string because the filter is built with `+`, which can't join two plain
    // literals.
    for (const std::string key : {"target", "server_line"}) {
      // For "target" the filter reads .["target_base64"] // (.["target"] | @base64). It adds no
      // NUL, since one record gives one value and nothing needs separating.
      const std::string bytes =
          jq("-r '.[\"" + key + "_base64\"] // (.[\"" + key + "\"] | @base64)'", lines, ok, " | base64 -d");
      EXPECT_TRUE(ok) << name.quirk << " " << key;
      EXPECT_EQ(bytes, key == "target" ? target : serverLine) << name.quirk << " " << key;
    }
  }
}

// Many records in one file: the NUL after each path keeps neighbours apart, even where a name
// contains a newline.
TEST_F(JqReading, ExactPathsOfAWholeFile) {
  std::string paths;
  // linesOf also fills `paths`, which must hold the paths in the order of the lines, each ended by
  // NUL, to equal what ExactPaths prints.
  const std::string lines = samples::linesOf(samples::roundTripNames(), appendJsonLine, paths);
  bool ok = false;
  const std::string got = jq(ExactPaths, lines, ok, " | base64 -d");
  EXPECT_TRUE(ok);
  // Compared inside EXPECT_TRUE so that a failure reports the first difference and not both long
  // strings in full.
  EXPECT_TRUE(got == paths) << samples::firstDifference(got, paths);
}

// For valid UTF-8 `.path` alone is exact, and the absence of `path_base64` tells a reader so.
TEST_F(JqReading, PlainTextNeedsNoDecoding) {
  std::string lines;
  // The quote, backslash and tab are escaped in the JSON and have to come out of jq as single
  // characters again.
  appendJsonLine(lines, {.path = "/m\xC3\xBAsica/\"a\",b\\c\t", .serverLine = "x"});
  bool ok = false;
  // -j prints raw text with no newline after a value, so the path and the "false" from has() stand
  // directly together.
  EXPECT_EQ(jq("-j '.path, (has(\"path_base64\") | tostring)'", lines, ok), "/m\xC3\xBAsica/\"a\",b\\c\tfalse");
  EXPECT_TRUE(ok);
}

TEST_F(JqReading, ValuesKeepTheirJsonTypes) {
  std::string lines;
  appendJsonLine(lines, {.path = "/d", .type = RecordType::Directory, .year = 2019, .month = 3, .day = 3,
                         .serverLine = "d"});
  // 4294967296 is 2^32, one more than an unsigned 32-bit number can hold, so a size cut to 32 bits
  // would show as 0.
  appendJsonLine(lines, {.path = "/d/f", .size = 4294967296, .year = 2019, .month = 3, .day = 3, .hour = 17,
                         .minute = 14, .yearGuessed = true, .serverLine = "f"});
  appendJsonLine(lines, {.path = "/d/l", .type = RecordType::Link, .size = 3, .linkTarget = "f", .serverLine = "l"});
  bool ok = false;
  // tostring turns null into the word "null", where @tsv alone would leave the column empty. The
  // first two records have no `target` key, which jq also reads as null; the link has one, but no
  // date.
  EXPECT_EQ(jq("-r '[.path, .type, (.size|tostring), (.modified|tostring), (.year_guessed|tostring), "
               "(.target|tostring)] | @tsv'",
               lines, ok),
            "/d\tdir\t0\t2019-03-03\tfalse\tnull\n"
            "/d/f\tfile\t4294967296\t2019-03-03T17:14\ttrue\tnull\n"
            "/d/l\tlink\t3\tnull\tfalse\tf\n");
  EXPECT_TRUE(ok);
}

// The README's two examples: the sum of the files' sizes, the directories.
TEST_F(JqReading, ReadmeExamples) {
  std::string lines;
  appendJsonLine(lines, {.path = "/pub", .type = RecordType::Directory, .serverLine = "d"});
  appendJsonLine(lines, {.path = "/pub/a", .size = 1000, .serverLine = "a"});
  // The directory's name is not UTF-8, so its `path` carries the replacement character, which the
  // second example below prints.
  appendJsonLine(lines, {.path = "/pub/caf\xE9", .type = RecordType::Directory, .serverLine = "d"});
  appendJsonLine(lines, {.path = "/pub/caf\xE9/b", .size = 234, .serverLine = "b"});
  // A link with a size of its own, which the sum must leave out: 1000 + 234 = 1234, and not 1333.
  appendJsonLine(lines, {.path = "/l", .type = RecordType::Link, .size = 99, .linkTarget = "pub", .serverLine = "l"});
  bool ok = false;
  // With -n jq reads nothing by itself and `inputs` collects all the lines into one array. Without
  // it the filter would start once per line and could not give a single sum.
  EXPECT_EQ(jq("-n '[inputs | select(.type == \"file\") | .size] | add'", lines, ok), "1234\n");
  EXPECT_TRUE(ok);
  // Here the filter runs once per line and prints `path` itself, so byte E9 shows as EF BF BD; the
  // exact name would need `path_base64`.
  EXPECT_EQ(jq("-r 'select(.type == \"dir\") | .path'", lines, ok), "/pub\n/pub/caf\xEF\xBF\xBD\n");
  EXPECT_TRUE(ok);
}

}  // namespace
