// The process-wide text in which every command is composed before it is sent.
#pragma once
#include <cstddef>

constexpr std::size_t CommandLineSize = 1024;
extern char commandLine[CommandLineSize];
