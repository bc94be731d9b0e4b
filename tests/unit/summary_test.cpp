// The run's summary: JSON of any bytes (and back), the times, the whole
// document, the lines on standard error, and a file replaced whole or not at all.
#include "output/json_text.h"
#include "output/summary.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/files.h"

namespace {

namespace fs = std::filesystem;

TEST(SummaryJson, StringsHoldAnyBytes) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string json;
  };
  // The zero byte in the controls row is added as a char, since a plain literal would end there
  // when turned into a std::string.
  const Case cases[] = {
      {"plain", "/pub/README", "\"/pub/README\""},
      {"quoteAndBackslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
      {"controls", std::string("t\tn\nr\rnul") + '\0' + "\x1f\x7f", "\"t\\tn\\nr\\rnul\\u0000\\u001f\\u007f\""},
      // As the JSON Lines write them.
      {"backspaceAndFormFeed", "\b\f", "\"\\b\\f\""},
      {"utf8StaysText", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\x81", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\x81\""},
      // Bytes that are no UTF-8 become U+DC80..U+DCFF, one per byte.
      {"latin1", "caf\xE9", "\"caf\\udce9\""},
      {"loneContinuation", "\x80x", "\"\\udc80x\""},
      {"overlongSlash", "\xC0\xAF", "\"\\udcc0\\udcaf\""},
      {"encodedSurrogate", "\xED\xA0\x80", "\"\\udced\\udca0\\udc80\""},
      {"pastU10FFFF", "\xF4\x90\x80\x80", "\"\\udcf4\\udc90\\udc80\\udc80\""},
      {"cutAtTheEnd", "ok\xE2\x82", "\"ok\\udce2\\udc82\""},
      {"highestCodePoint", "\xF4\x8F\xBF\xBF", "\"\xF4\x8F\xBF\xBF\""},
      {"empty", "", "\"\""},
  };
  for (const Case& c : cases) EXPECT_EQ(jsonString(c.bytes), c.json) << c.name;
}

// What the README promises: a reader gets the server's bytes back exactly.
TEST(SummaryJson, BytesComeBackExactlyThroughAJsonReader) {
  // The check needs an independent JSON reader, so it is skipped where there is none.
  if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "needs python3";
  // mkdtemp writes the chosen name over the X characters, so this has to be a writable array.
  char pattern[] = "/tmp/torvane-summary-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  std::string bytes;
  // The bytes run upwards, so no lead byte is followed by a continuation byte and all of 0x80 to
  // 0xFF take the escaped path.
  for (int b = 1; b < 256; ++b) bytes += static_cast<char>(b);
  // Adds one valid two-byte character, which must stay text, and an encoded surrogate, which must
  // come back as its three separate bytes.
  bytes += "\xC3\xA9\xED\xA0\x80";
  RunSummary summary;
  summary.addMissing(bytes, MissingReason::Refused);
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the reader opens it.
  std::ofstream(folder + "/s.json", std::ios::binary) << summaryJson(summary);
  // The surrogateescape handler turns U+DC80..U+DCFF back into single bytes, and sys.stdout.buffer
  // writes them without a second encoding.
  const std::string command = "/usr/bin/python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); "
                              "sys.stdout.buffer.write(d[\"missing\"][0][\"path\"].encode(\"utf-8\", \"surrogateescape\"))' " +
                              folder + "/s.json > " + folder + "/back";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(folder + "/back", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
  fs::remove_all(folder);
}

TEST(SummaryJson, TimesAreIsoUtc) {
  // Times are seconds since the epoch, so zero is its first second.
  EXPECT_EQ(isoUtc(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(isoUtc(951782400), "2000-02-29T00:00:00Z");  // a leap day of a century year
  EXPECT_EQ(isoUtc(1798093454), "2026-12-24T06:24:14Z");
  // Times before the epoch must round down to the previous day: -1 is second 86399 of day -1, not
  // a negative time of day.
  EXPECT_EQ(isoUtc(-1), "1969-12-31T23:59:59Z");
}

// Compares the document as one string, so key order, spacing and the final newline are all fixed
// here. A new field in the summary needs a matching line below.
TEST(SummaryJson, TheWholeDocument) {
  RunSummary s;
  s.status = RunStatus::Incomplete;
  s.exitStatus = 5;
  s.processId = 4242;  // not written: the run has ended
  s.reason = "Incomplete: 1 directory given up";
  s.startTime = 0;
  s.endTime = 61;
  s.serverKind = "Unix";
  s.directoriesListed = 3;
  s.files = 2;
  s.directories = 4;
  s.links = 7;
  // Two additions of 2^64 - 1 give 36893488147419103230, which no 64-bit counter holds. The total
  // must neither wrap nor lose digits.
  s.bytes.add(UINT64_MAX);
  s.bytes.add(UINT64_MAX);
  s.missingCounts[static_cast<std::size_t>(MissingReason::Loop)] = 2;  // counted, paths not kept
  // Keeps the path and also raises the given_up count, which the document shows as 1 without it
  // being set here.
  s.addMissing("/deep", MissingReason::GivenUp, "425 no data connection");
  s.addLineNotUnderstood("/pub", "?? 12 what");
  s.sameDirectories = {{"/pub", "/links-to-pub"}};
  s.listings = {{"/o/RIVAZ/h.jsonl", true}, {"/o/RIVAZ/h.csv", false}};
  s.excluded = 7;
  s.changes.written = true;
  s.changes.path = "/o/RIVAZ/h.changes.jsonl";
  s.changes.comparedWith = "/o/RIVAZ/h.previous";
  // Emptied explicitly: a summary whose changes are left alone reports "the run is not complete",
  // as the next test expects.
  s.changes.reason = "";
  // In the order added, removed, changed.
  s.changes.counts = {1, 2, 3};
  EXPECT_EQ(summaryJson(s),
            "{\n"
            "  \"status\": \"incomplete\",\n"
            "  \"exit_status\": 5,\n"
            "  \"reason\": \"Incomplete: 1 directory given up\",\n"
            "  \"start\": \"1970-01-01T00:00:00Z\",\n"
            "  \"end\": \"1970-01-01T00:01:01Z\",\n"
            "  \"server_kind\": \"Unix\",\n"
            "  \"path\": \"/\",\n"
            "  \"directories_listed\": 3,\n"
            "  \"files\": 2,\n"
            "  \"directories\": 4,\n"
            "  \"links\": 7,\n"
            "  \"bytes\": 36893488147419103230,\n"
            "  \"retries\": null,\n"
            "  \"excluded\": 7,\n"
            "  \"missing_counts\": {\"refused\": 0, \"unreadable\": 0, \"given_up\": 1, \"loop\": 2},\n"
            "  \"missing\": [\n"
            "    {\"path\": \"/deep\", \"reason\": \"given_up\", \"detail\": \"425 no data connection\"}\n"
            "  ],\n"
            "  \"lines_not_understood_count\": 1,\n"
            "  \"lines_not_understood\": [\n"
            "    {\"directory\": \"/pub\", \"line\": \"?? 12 what\"}\n"
            "  ],\n"
            "  \"changes\": {\"written\": true, \"path\": \"/o/RIVAZ/h.changes.jsonl\", "
            "\"compared_with\": \"/o/RIVAZ/h.previous\", \"added\": 1, \"removed\": 2, \"changed\": 3, \"reason\": \"\"},\n"
            "  \"same_directories\": [\n"
            "    {\"path\": \"/pub\", \"same_as\": \"/links-to-pub\"}\n"
            "  ],\n"
            "  \"listings\": [\n"
            "    {\"path\": \"/o/RIVAZ/h.jsonl\", \"whole\": true},\n"
            "    {\"path\": \"/o/RIVAZ/h.csv\", \"whole\": false}\n"
            "  ]\n"
            "}\n");
  // The total comes from the counts, 2 loops and 1 given up, and not from the single path kept.
  EXPECT_EQ(s.missingCount(), 3u);
}

// A run under way: no exit status and no end yet, its files not whole.
TEST(SummaryJson, ARunningRunHasNoEndYet) {
  // Fields left unset show their defaults: directories_listed and retries are null, meaning not
  // known, while files, links and bytes start at 0.
  RunSummary s;
  s.status = RunStatus::Running;
  // Written as pid only while the run is under way; the finished document above leaves it out.
  s.processId = 77;
  s.startTime = 61;
  s.endTime = 120;  // not written: the run has not ended
  s.listings = {{"/o/RIVAZ/h.jsonl", false}};
  EXPECT_EQ(summaryJson(s),
            "{\n"
            "  \"status\": \"running\",\n"
            "  \"exit_status\": null,\n"
            "  \"pid\": 77,\n"
            "  \"reason\": \"\",\n"
            "  \"start\": \"1970-01-01T00:01:01Z\",\n"
            "  \"end\": null,\n"
            "  \"server_kind\": \"\",\n"
            "  \"path\": \"/\",\n"
            "  \"directories_listed\": null,\n"
            "  \"files\": 0,\n"
            "  \"directories\": 0,\n"
            "  \"links\": 0,\n"
            "  \"bytes\": 0,\n"
            "  \"retries\": null,\n"
            "  \"excluded\": 0,\n"
            "  \"missing_counts\": {\"refused\": 0, \"unreadable\": 0, \"given_up\": 0, \"loop\": 0},\n"
            "  \"missing\": [],\n"
            "  \"lines_not_understood_count\": 0,\n"
            "  \"lines_not_understood\": [],\n"
            "  \"changes\": {\"written\": false, \"path\": null, \"compared_with\": null, \"added\": null, "
            "\"removed\": null, \"changed\": null, \"reason\": \"the run is not complete\"},\n"
            "  \"same_directories\": [],\n"
            "  \"listings\": [\n"
            "    {\"path\": \"/o/RIVAZ/h.jsonl\", \"whole\": false}\n"
            "  ]\n"
            "}\n");
}

TEST(SummaryLines, NameTheFirstTenThenCount) {
  RunSummary s;
  EXPECT_EQ(lacksLines(s, "S"), "") << "nothing known to be missing";
  const MissingReason reasons[] = {MissingReason::Refused, MissingReason::Unreadable, MissingReason::GivenUp,
                                   MissingReason::Loop};
  // Twelve entries cycle through the four reasons, and only /d0 has a detail, which follows the
  // reason after a colon. Ten are named, leaving 12 - 10 = 2 for the closing count.
  for (int i = 0; i < 12; ++i) s.addMissing("/d" + std::to_string(i), reasons[i % 4], i == 0 ? "550 denied" : "");
  // Lines not understood are only counted in this output; their text is left to the summary file.
  s.addLineNotUnderstood("/", "x");
  s.addLineNotUnderstood("/", "y");
  EXPECT_EQ(lacksLines(s, "/out/RIVAZ/h.summary.json"),
            "Missing: /d0 (refused: 550 denied)\n"
            "Missing: /d1 (unreadable)\n"
            "Missing: /d2 (given up)\n"
            "Missing: /d3 (loop)\n"
            "Missing: /d4 (refused)\n"
            "Missing: /d5 (unreadable)\n"
            "Missing: /d6 (given up)\n"
            "Missing: /d7 (loop)\n"
            "Missing: /d8 (refused)\n"
            "Missing: /d9 (unreadable)\n"
            "Missing: 2 more directories, listed in /out/RIVAZ/h.summary.json\n"
            "Note: 2 listing lines were not understood, listed in /out/RIVAZ/h.summary.json\n");
}

// Stands in for rename and fails the way the system call does, with -1 and errno set. EXDEV is an
// error the test can recognise when writeSummary returns it.
int failingRename(const char*, const char*) {
  errno = EXDEV;
  return -1;
}

TEST(SummaryFile, IsReplacedWholeOrNotAtAll) {
  char pattern[] = "/tmp/torvane-summary-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  const std::string path = summaryPath(folder, "h");
  EXPECT_EQ(path, folder + "/RIVAZ/h.summary.json");
  // The folder must exist first: writeSummary does not create it, as the ENOENT check at the end
  // shows.
  fs::create_directories(folder + "/RIVAZ");
  // Reads the file afresh on every call, so each check sees what is on disk at that moment.
  auto text = [&] {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };

  RunSummary first;
  first.reason = "first";
  ASSERT_EQ(writeSummary(path, first), 0);
  EXPECT_EQ(text(), summaryJson(first));

  RunSummary second;
  second.reason = "second";
  {
    // Only rename is swapped, so the new content goes through the real calls and the failure comes
    // at the step that would replace the old file.
    plat::FileCalls calls = plat::systemFileCalls();
    calls.rename = failingRename;
    // Lives only to the end of this block, so the later writes use the real rename again.
    plat::ScopedFileCalls seam(calls);
    EXPECT_EQ(writeSummary(path, second), EXDEV);
  }
  EXPECT_EQ(text(), summaryJson(first)) << "a failed replacement keeps the old file";
  // The temporary file beside the target must be removed after a failure too.
  EXPECT_FALSE(fs::exists(path + ".tmp"));

  // The same write now succeeds, so the earlier failure left nothing behind that blocks a retry.
  ASSERT_EQ(writeSummary(path, second), 0);
  EXPECT_EQ(text(), summaryJson(second));
  EXPECT_EQ(writeSummary(folder + "/absent/h.summary.json", second), ENOENT);
  fs::remove_all(folder);
}

}  // namespace
