// Lines read through the fixed buffer: across its edge, longer than it,
// with CR LF or LF alone, and a last line without its end.
#include "platform/line_reader.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> readAll(const std::string& text) {
  char pattern[] = "/tmp/line_reader_test.XXXXXX";
  const int fd = ::mkstemp(pattern);
  EXPECT_GE(fd, 0);
  ::close(fd);
  { std::ofstream(pattern, std::ios::binary) << text; }
  plat::LineReader reader;
  EXPECT_EQ(reader.open(pattern), 0);
  std::vector<std::string> lines;
  std::string_view line;
  while (reader.next(line)) lines.emplace_back(line);
  EXPECT_EQ(reader.error(), 0);
  std::filesystem::remove(pattern);
  return lines;
}

TEST(LineReader, EveryLineWholeWhereverTheBufferEnds) {
  constexpr std::size_t Buffer = plat::LineReader::BufferSize;
  const std::string edge(Buffer - 1, 'a');  // its CR is the buffer's last byte, its LF the next one's first
  const std::string longer(3 * Buffer + 5, 'b');
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"empty", "", {}},
      {"crLf", "one\r\ntwo\r\n", {"one", "two"}},
      {"lfAlone", "one\ntwo\n", {"one", "two"}},
      {"lastWithoutEnd", "one\r\ntwo", {"one", "two"}},
      {"emptyLines", "\r\n\r\nx\r\n", {"", "", "x"}},
      {"crLfAcrossTheEdge", edge + "\r\nnext\r\n", {edge, "next"}},
      {"longerThanTheBuffer", "a\r\n" + longer + "\r\nz", {"a", longer, "z"}},
      {"loneCrStays", "a\rb\r\n", {"a\rb"}},
  };
  for (const Case& c : cases) EXPECT_EQ(readAll(c.text), c.lines) << c.name;
}

TEST(LineReader, AMissingFileIsTheSystemsError) {
  plat::LineReader reader;
  EXPECT_EQ(reader.open("/nonexistent/line_reader_test"), ENOENT);
  std::string_view line;
  EXPECT_FALSE(reader.next(line));
}

}  // namespace
