// The longest command a listing may send: a directory whose LIST or CWD
// would not fit is skipped and named, never cut (a cut path would list
// another directory). Each command is a string of its sender's own.
#pragma once
#include <cstddef>

constexpr std::size_t CommandAreaSize = 1024;
// "EPRT |2|<an IPv6 address>|<port>|" and its NUL.
constexpr std::size_t PortCommandSize = 80;
