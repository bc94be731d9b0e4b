// The size-capped trace log: one indented entry per call, the file opened and
// closed for every line so another reader always sees whole entries.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <string>

enum TraceFlag : int {
  TraceBasic = 1,
  TraceProtocol = 2,
  TraceBuffers = 8,
  TraceSockets = 16,
  TraceRetries = 32,
  TraceStates = 64,  // every change of an operation's state, [from] -> [to]
};

// What is traced and where: set once at start-up, before the first line.
struct TraceSettings {
  int flags = 0;      // TraceFlag bits
  std::string path;   // the log file
  long limit = 0;     // a file of this many bytes or more starts afresh
};
void configureTrace(const TraceSettings& settings);

// Appends one entry to the configured file; failures are silent. Callers test
// their own flag first (traceOn).
void traceLine(const char* text);

bool traceOn(TraceFlag flag);

// Formatted texts are limited like the classic formatter: 1024 bytes.
constexpr std::size_t FormatSize = 1024;

// snprintf into a FormatSize area; never writes past it.
void formatText(char (&out)[FormatSize], const char* format, ...) __attribute__((format(printf, 2, 3)));

// When `flag` is on, formats and traces one line.
void tracef(TraceFlag flag, const char* format, ...) __attribute__((format(printf, 2, 3)));
