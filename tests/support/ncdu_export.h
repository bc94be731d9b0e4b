// What ncdu itself makes of a file written for it: the file loaded with
// `ncdu -f`, exported again with `-o -`, and that export walked into one
// line per entry, so a test compares what a person would browse.
#pragma once
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace ncdu {

inline bool installed() { return std::system("command -v ncdu >/dev/null 2>&1") == 0; }

// Each entry of ncdu's export as "<kind> <asize> <dsize>[ read_error] <path>",
// kind "dir", "file" or "notreg"; the root by its own name, every other path
// from "/" down as the report writes it. Names are read back as the bytes
// ncdu wrote (it writes bytes that are not UTF-8 as they are).
constexpr const char* WalkExport = R"(python3 -c 'import json, sys
doc = json.loads(sys.stdin.buffer.read().decode("utf-8", "surrogateescape"))
out = sys.stdout.buffer
def line(kind, item, path):
    flags = " read_error" if item.get("read_error") else ""
    text = "%s %d %d%s %s" % (kind, item.get("asize", 0), item.get("dsize", 0), flags, path)
    out.write(text.encode("utf-8", "surrogateescape") + b"\0")
def walk(node, path):
    if isinstance(node, list):
        line("dir", node[0], path)
        for child in node[1:]:
            walk(child, (path if path.endswith("/") else path + "/") + (child[0] if isinstance(child, list) else child)["name"])
    else:
        line("notreg" if node.get("notreg") else "file", node, path)
root = doc[3]
line("dir", root[0], root[0]["name"])
for child in root[1:]:
    walk(child, "/" + (child[0] if isinstance(child, list) else child)["name"])')";

struct Walk {
  int status = -1;                 // 0 when ncdu took the file and its export was read
  std::vector<std::string> lines;  // sorted: ncdu may order entries its own way
};

inline Walk walk(const std::string& file) {
  Walk result;
  const std::string exported = file + ".export";
  result.status = std::system(("ncdu -f '" + file + "' -o - >'" + exported + "'").c_str());
  std::string out;
  if (FILE* pipe = ::popen((std::string(WalkExport) + " <'" + exported + "'").c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    if (::pclose(pipe) != 0 && result.status == 0) result.status = -1;
  }
  std::remove(exported.c_str());
  for (std::size_t start = 0, end; (end = out.find('\0', start)) != std::string::npos; start = end + 1) {
    result.lines.push_back(out.substr(start, end - start));
  }
  std::sort(result.lines.begin(), result.lines.end());
  return result;
}

}  // namespace ncdu
