// Shared pieces of the dialogue tests: a standard login prologue and trace
// normalisation (socket handles and buffer addresses differ from run to run).
#pragma once
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/support/scripted_server.h"
#include "tests/support/torvane_run.h"

namespace dialogue {

// A server of the time before FEAT: the run goes on as without it.
inline constexpr const char* NoFeatures = "502 FEAT not implemented\r\n";

// Greeting and anonymous login, up to the 230.
inline fixture::ScriptedServer& loginOnly(fixture::ScriptedServer& s) {
  return s.greet("220 scripted ready\r\n")
      .on(fixture::exactly("USER anonymous"), "331 send password\r\n")
      .on("PASS ", "230 logged in\r\n");
}

// Greeting, anonymous login, a FEAT refused and SYST for a Unix server.
inline fixture::ScriptedServer& loginUnix(fixture::ScriptedServer& s) {
  return loginOnly(s)
      .on(fixture::exactly("FEAT"), NoFeatures)
      .on(fixture::exactly("SYST"), "215 UNIX Type: L8\r\n");
}

// The report of an anonymous crawl of a scripted Unix server begins and,
// when complete, ends with these.
inline const std::string Header =
    "Directory at: localhost (127.0.0.1) like user: anonymous System: Unix\r\n\r\n";
inline const std::string End = "*** END WRITE DIRECTORY WITH NO ERROR ***\r\n";

// Neither sanitizer said a word on the way: a fault it found is a failure
// even in a run that otherwise ended as it should.
inline void expectNoSanitizerReport(const fixture::RunResult& r) {
  EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r;
  EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r;
}

// A listing sent and closed in the given order around the final reply.
inline fixture::DataStep listing(std::string lines,
                                 fixture::DataOrder order = fixture::DataOrder::CloseThenFinal) {
  fixture::DataStep d;
  d.lines = std::move(lines);
  d.order = order;
  return d;
}

// The trace split into entries with handles and addresses blanked.
inline std::vector<std::string> traceEntries(const std::string& trace) {
  static const std::regex handle(R"(\[[0-9a-f]{4}\])");
  static const std::regex positions(R"(First: [0-9a-f]{4}, Second: [0-9a-f]{4})");
  static const std::regex accept(R"(Socket Accept=[0-9a-f]{4})");
  std::string text = std::regex_replace(trace, handle, "[s]");
  text = std::regex_replace(text, positions, "First: p, Second: p");
  text = std::regex_replace(text, accept, "Socket Accept=s");
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// True when `wanted` appear in `lines` in this order (others may stand between).
inline bool inOrder(const std::vector<std::string>& lines, const std::vector<std::string>& wanted,
                    std::string& missing) {
  std::size_t at = 0;
  for (const std::string& w : wanted) {
    while (at < lines.size() && lines[at] != w) ++at;
    if (at == lines.size()) {
      missing = w;
      return false;
    }
    ++at;
  }
  return true;
}

}  // namespace dialogue
