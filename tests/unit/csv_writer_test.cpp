// CSV: one exact line per kind of field, then what python3's csv module
// reads back, with the README's decoding, for names of every awkward kind.
#include "output/csv_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/unit/record_samples.h"

namespace {

using namespace std::literals;

// One record and the exact text expected for it. A field that a row leaves out keeps its
// ListingRecord default, so the rows pin those too: with type, size and date unset the line reads
// file, 0 and an empty modified column.
struct CsvCase {
  const char* quirk;
  ListingRecord record;
  // Holds all ten columns. A line without a coded server line therefore ends in a comma, with the
  // empty server_line_base64 behind it.
  std::string line;  // without its CR LF
};

// Bytes that are not UTF-8 fill two columns: "/caf\xE9" gives the text with EF BF BD in place of
// E9, and L2NhZuk=, which decodes to 2F 63 61 66 E9. The guard is judged on each of the two by
// itself: "=caf\xE9" guards the text but not PWNhZuk=, while "\xF8x" guards only the base64,
// '+Hg=. One literal is split between \xBD and "b" because a hex escape takes in every hex digit
// that follows it.
const CsvCase csvCases[] = {
    {"a Unix file with a time and no year",
     {.path = "/pub/README", .size = 12345, .year = 1997, .month = 1, .day = 15, .hour = 12, .minute = 34,
      .yearGuessed = true, .serverLine = "-rw-r--r--   1 ftp ftp 12345 Jan 15 12:34 README"},
     "/pub/README,,file,12345,1997-01-15T12:34,true,,,'-rw-r--r--   1 ftp ftp 12345 Jan 15 12:34 README,"},
    {"a directory with a day; MLSD time in UTC",
     {.path = "/pub", .type = RecordType::Directory, .year = 2019, .month = 3, .day = 3, .hour = 17,
      .minute = 14, .utc = true, .serverLine = "type=dir;modify=20190303171402; pub"},
     "/pub,,dir,0,2019-03-03T17:14Z,false,,,type=dir;modify=20190303171402; pub,"},
    {"no day known: an empty column",
     {.path = "/a", .type = RecordType::Other, .serverLine = "x"},
     "/a,,other,0,,false,,,x,"},
    {"a link and its target",
     {.path = "/l", .type = RecordType::Link, .size = 7, .linkTarget = "/t", .serverLine = "l -> /t"},
     "/l,,link,7,,false,/t,,l -> /t,"},
    {"a target is only written for links",
     {.path = "/f", .linkTarget = "/ignored", .serverLine = "f"},
     "/f,,file,0,,false,,,f,"},
    {"an empty first column still has its comma",
     {.path = "", .serverLine = ""},
     ",,file,0,,false,,,,"},
    {"comma, quote, CR and LF are quoted; quotes doubled",
     {.path = "/a,b", .type = RecordType::Link, .linkTarget = "say \"hi\"", .serverLine = "one\r\ntwo\rthree\nfour"},
     "\"/a,b\",,link,0,,false,\"say \"\"hi\"\"\",,\"one\r\ntwo\rthree\nfour\","},
    {"a lone CR is quoted too",
     {.path = "/a\rb", .serverLine = "x"},
     "\"/a\rb\",,file,0,,false,,,x,"},
    {"blanks, tabs, other controls and backslashes need no quotes",
     {.path = " /a\tb\\c\x01 ", .serverLine = "x"},
     " /a\tb\\c\x01 ,,file,0,,false,,,x,"},
    {"UTF-8 is written as it is",
     {.path = "/m\xC3\xBAsica", .serverLine = "x"},
     "/m\xC3\xBAsica,,file,0,,false,,,x,"},
    {"Latin-1: a stand-in and the exact bytes",
     {.path = "/caf\xE9", .serverLine = "x"},
     "/caf\xEF\xBF\xBD,L2NhZuk=,file,0,,false,,,x,"},
    {"a stand-in is quoted like any text",
     {.path = "a\0b,"sv, .serverLine = "x"},
     "\"a\xEF\xBF\xBD" "b,\",YQBiLA==,file,0,,false,,,x,"},
    {"Latin-1 in the target and the server's line",
     {.path = "/l", .type = RecordType::Link, .linkTarget = "../caf\xE9",
      .serverLine = "-rw-r--r-- 1 ftp ftp 3 Jan  1  2020 caf\xE9"},
     "/l,,link,0,,false,../caf\xEF\xBF\xBD,Li4vY2Fm6Q==,'-rw-r--r-- 1 ftp ftp 3 Jan  1  2020 caf\xEF\xBF\xBD,"
     "LXJ3LXItLXItLSAxIGZ0cCBmdHAgMyBKYW4gIDEgIDIwMjAgY2Fm6Q=="},
    // The server chooses targets and lines: a cell a spreadsheet would take
    // for a formula starts with a ' put before it, inside the quotes where
    // there are quotes; a cell starting with ' gets one more.
    {"a target starting with = (quoted for its quotes)",
     {.path = "/l", .type = RecordType::Link, .linkTarget = "=HYPERLINK(\"http://x\")", .serverLine = "l"},
     "/l,,link,0,,false,\"'=HYPERLINK(\"\"http://x\"\")\",,l,"},
    {"an EPLF line starting with + (quoted for its commas)",
     {.path = "/djb.html", .size = 280, .serverLine = "+i8388621.48594,m825718503,r,s280,\tdjb.html"},
     "/djb.html,,file,280,,false,,,\"'+i8388621.48594,m825718503,r,s280,\tdjb.html\","},
    {"a target starting with @, and a line starting with a tab",
     {.path = "/l", .type = RecordType::Link, .linkTarget = "@SUM(A1)", .serverLine = "\tl"},
     "/l,,link,0,,false,'@SUM(A1),,'\tl,"},
    {"a target starting with ', a line starting with CR (quoted too)",
     {.path = "/l", .type = RecordType::Link, .linkTarget = "'quoted", .serverLine = "\rl"},
     "/l,,link,0,,false,''quoted,,\"'\rl\","},
    {"a stand-in starting with = keeps its guard; its base64 starts with P and needs none",
     {.path = "/l", .type = RecordType::Link, .linkTarget = "=caf\xE9", .serverLine = "l"},
     "/l,,link,0,,false,'=caf\xEF\xBF\xBD,PWNhZuk=,l,"},
    {"base64 starting with + (a first byte of 0xF8) is guarded like text",
     {.path = "/l", .type = RecordType::Link, .linkTarget = "\xF8x", .serverLine = "l"},
     "/l,,link,0,,false,\xEF\xBF\xBDx,'+Hg=,l,"},
    {"only the first character counts",
     {.path = "/a-b", .type = RecordType::Link, .linkTarget = "a=b+c-d@e", .serverLine = "x-y"},
     "/a-b,,link,0,,false,a=b+c-d@e,,x-y,"},
};

TEST(CsvWriter, OneLinePerEntry) {
  for (const CsvCase& c : csvCases) {
    // Starting with text already in `out` makes the comparison fail if appendCsvLine replaces its
    // argument instead of adding to it.
    std::string out = "earlier\r\n";
    appendCsvLine(out, c.record);
    EXPECT_EQ(out, "earlier\r\n" + c.line + "\r\n") << c.quirk << "\n" << samples::visible(out);
  }
}

TEST(CsvWriter, HeaderNamesEveryColumnOfALine) {
  // The order is part of the check, as the rows of csvCases are written by position. The python
  // scripts look columns up by these names and build the coded ones by adding "_base64", so a
  // renamed column has to change there as well.
  EXPECT_EQ(CsvHeader,
            "path,path_base64,type,size,modified,year_guessed,target,target_base64,server_line,"
            "server_line_base64\r\n");
}

// The README's one-liner that prints every path as its exact bytes, each
// followed by NUL.
constexpr const char* ReadmePaths = R"(import base64, csv, sys
for r in csv.DictReader(open(sys.argv[1], newline="", encoding="utf-8")):
    sys.stdout.buffer.write((base64.b64decode(r["path_base64"]) if r["path_base64"] else r["path"].encode()) + b"\0")
)";

// Runs a real python3 over a real file, so the writer is judged by a CSV parser that shares no
// code with it.
class PythonCsvReading : public ::testing::Test {
 protected:
  // A skip in SetUp also keeps the test body from running, so python() is not reached without an
  // interpreter.
  void SetUp() override {
    if (!samples::haveCommand("python3")) GTEST_SKIP() << "python3 is not installed";
  }
  // Runs `program` (python3 source) with the path of a CSV file holding
  // the header and `lines` as its argument.
  std::string python(const std::string& program, const std::string& lines, bool& ok) {
    // Script and data file are both locals of this call and stay alive until commandOutput has
    // returned.
    samples::ScratchFile script("read.py");
    script.write(program);
    samples::ScratchFile file("host.csv");
    file.write(std::string(CsvHeader) + lines);
    // Debian's own python3 starts faster than a version manager's shim.
    const char* interpreter = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    return samples::commandOutput(std::string(interpreter) + " " + script.path() + " " + file.path(), ok);
  }
};

// The README's decoding: a column's exact bytes are its `_base64` column
// decoded where there is one, else its text, each without the one ' a
// guarded cell starts with. Each is followed by NUL.
constexpr const char* ExactColumns = R"(import base64, csv, sys
def cell(row, column):
    value = row[column]
    return value[1:] if value.startswith("'") else value
def exact(row, column):
    coded = cell(row, column + "_base64")
    return base64.b64decode(coded, validate=True) if coded else cell(row, column).encode()
with open(sys.argv[1], newline="", encoding="utf-8") as f:
    for row in csv.DictReader(f):
        for column in ("path", "target", "server_line"):
            sys.stdout.buffer.write(exact(row, column) + b"\0")
)";

// Starts python once per name, so that a failure can be tied to the quirk of that name.
TEST_F(PythonCsvReading, EveryTextComesBackByteForByte) {
  for (const samples::NameSample& name : samples::trickyNames()) {
    std::string target, serverLine, lines;
    appendCsvLine(lines, samples::linkRecord(name.bytes, target, serverLine));
    bool ok = false;
    const std::string bytes = python(ExactColumns, lines, ok);
    EXPECT_TRUE(ok) << name.quirk;
    // The expected text is joined in the order the script prints: path, target, server line, each
    // with a NUL behind it. Comparing the whole string also works for a name that holds a NUL
    // itself.
    EXPECT_EQ(bytes, name.bytes + '\0' + target + '\0' + serverLine + '\0')
        << name.quirk << ": " << samples::visible(bytes);
  }
}

// Texts a hostile server would send to a spreadsheet: what python reads
// back starts with no formula's first character, and the README's
// decoding still gives every byte.
TEST_F(PythonCsvReading, NoCellStartsAFormulaAndEveryTextComesBack) {
  // The last two start with bytes that are not UTF-8, so it is their base64 that begins like a
  // formula: F8 3D 78 codes to +D14, and FB FF 2C 22 3D to +/8sIj0=. Both need the guard in the
  // coded column, and ExactColumns has to take it off before decoding.
  const std::vector<std::string> formulas = {"=cmd|' /C calc'!A0", "+1+1", "-2+3", "@SUM(A1:A9)", "\t=1",
                                             "\r=1", "'=1", "=caf\xE9", "\xF8=x", "\xFB\xFF,\"="};
  std::string lines, expected;
  for (const std::string& text : formulas) {
    appendCsvLine(lines, {.path = "/l", .type = RecordType::Link, .linkTarget = text, .serverLine = text});
    // The s suffix matters: adding '\0' to a plain literal would be pointer arithmetic and append
    // nothing.
    expected += "/l"s + '\0' + text + '\0' + text + '\0';
  }
  bool ok = false;
  const std::string bytes = python(ExactColumns, lines, ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(bytes, expected) << samples::visible(bytes);
  // Unlike ExactColumns this looks at the cells as they stand, guard included, in every column and
  // in the header row. The raw literal passes \t and \r on as escapes for python to read.
  const std::string starts = python(R"(import csv, sys
with open(sys.argv[1], newline="", encoding="utf-8") as f:
    for row in csv.reader(f, strict=True):
        for value in row:
            if value[:1] in ("=", "+", "-", "@", "\t", "\r"):
                print(repr(value))
)",
                                    lines, ok);
  // Checked before the output, because a script that failed early would print nothing either and
  // look like a pass.
  EXPECT_TRUE(ok);
  EXPECT_EQ(starts, "");
}

// Puts all names into one file, so a row that is quoted wrongly can also disturb the rows after
// it. ReadmePaths takes the path column as it is, without removing a leading ' as ExactColumns
// does.
TEST_F(PythonCsvReading, ExactPathsOfAWholeFile) {
  std::string paths;
  const std::string lines = samples::linesOf(samples::roundTripNames(), appendCsvLine, paths);
  bool ok = false;
  const std::string got = python(ReadmePaths, lines, ok);
  EXPECT_TRUE(ok);
  // Compares with == inside EXPECT_TRUE so that a failure prints what firstDifference gives
  // instead of both whole strings.
  EXPECT_TRUE(got == paths) << samples::firstDifference(got, paths);
}

TEST_F(PythonCsvReading, EveryLineHasTheHeadersColumns) {
  std::string lines;
  // No hour is set, so the modified column holds the day alone, 2019-03-03.
  appendCsvLine(lines, {.path = "/d", .type = RecordType::Directory, .year = 2019, .month = 3, .day = 3,
                        .serverLine = "d"});
  // The size is 2 to the power 32, one more than 32 unsigned bits can hold, so a narrowed size
  // would come out as 0. The path ends in CR LF inside its quotes and must not start a new row.
  appendCsvLine(lines, {.path = "/d/a,\"b\"\r\n", .size = 4294967296, .year = 2019, .month = 3, .day = 3,
                        .hour = 17, .minute = 14, .yearGuessed = true, .serverLine = "f"});
  appendCsvLine(lines, {.path = "/d/l\xE9", .type = RecordType::Link, .size = 3, .linkTarget = "a",
                        .serverLine = "l"});
  bool ok = false;
  // Widths are counted with csv.reader, since DictReader would fill a short row with None and hide
  // the missing column. Only then is the file read again by column name for the values.
  const std::string out = python(R"(import csv, sys
with open(sys.argv[1], newline="", encoding="utf-8") as f:
    rows = list(csv.reader(f, strict=True))
print(len(rows[0]), [len(row) for row in rows[1:]])
for row in csv.DictReader(open(sys.argv[1], newline="", encoding="utf-8")):
    print(repr(row["path"]), row["type"], row["size"], row["modified"], row["year_guessed"], row["target"])
)",
                                 lines, ok);
  EXPECT_TRUE(ok);
  // print puts a blank between its arguments even when one is empty: "3  false" has the link's
  // empty date between its two blanks, and the first two rows end in a blank before their empty
  // target. The path goes through repr, so its CR LF is expected as the visible text \r\n.
  EXPECT_EQ(out,
            "10 [10, 10, 10]\n"
            "'/d' dir 0 2019-03-03 false \n"
            "'/d/a,\"b\"\\r\\n' file 4294967296 2019-03-03T17:14 true \n"
            "'/d/l\xEF\xBF\xBD' link 3  false a\n");
}

}  // namespace
