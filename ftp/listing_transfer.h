// One attempt at listing one directory: which directory, and which of the
// two signs of its end (the transfer's final reply, the data connection's
// close) have come. Each attempt has its own serial, carried by the close of
// every data connection that served it, so a late close of an earlier
// attempt is known by identity.
#pragma once
#include <cstdint>
#include <string>

class RemoteDir;

struct ListingTransfer {
  std::uint32_t serial = 0;
  RemoteDir* directory = nullptr;  // null once no directory is left
  std::string path;                // the directory's full path, built once when it is taken
  bool replySeen = false;          // 226 (or 200) for the LIST
  bool closeSeen = false;          // the data connection ended

  // Both signs are in: the next directory may start.
  bool complete() const { return replySeen && closeSeen; }
};
