// The inventory for people, as a tree that ncdu browses (`ncdu -f
// <Host>.ncdu.json`), in its JSON export format 1: a directory is an array
// whose first element is its own object and whose others are its entries.
// That format nests every directory inside its parent, but the report comes
// breadth first; so each listing goes to a scratch file without a name as
// one piece, and the file is put together depth first from the pieces once
// the run has reached its end. What stays in memory is one small slot per
// directory, beside the crawl's own node for it.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "output/listing_record.h"
#include "output/record_file.h"
#include "platform/files.h"

// <Dir>/RIVAZ/<Host>.ncdu.json
class NcduFile {
 public:
  NcduFile();

  // The server the root is named after, when the files are named otherwise
  // (a Name apart from the Host); before open().
  void nameServer(std::string_view server) { server_ = server; }
  // Creates the file afresh (empty until the end) and the scratch file; the
  // root is named ftp://<server>/, the server being <host> unless named.
  // False when it could not, error() says why.
  bool open(std::string_view dir, std::string_view host);
  // One entry; every entry between two writeDirectory calls is of one listing.
  void add(const ListingRecord& record);
  // Puts the listing added since the last call into the scratch file (a
  // few at a time: the file is read only at the end).
  bool writeDirectory();
  // The directory at `path` lacks entries (refused, unreadable, given up, a
  // loop cut short): ncdu shows it with its read error mark.
  void markIncomplete(std::string_view path);
  // Writes the whole tree into the file and puts it on the disk.
  bool writeAndSync();
  void close();

  bool isOpen() const { return file_.isOpen(); }
  bool failed() const { return !error_.empty() || file_.failed(); }
  const std::string& path() const { return file_.path(); }
  const std::string& error() const { return error_.empty() ? file_.error() : error_; }

 private:
  std::string server_;
  // What is kept of a directory until the end.
  struct Slot {
    std::uint64_t prefixHash = 0;   // of the text its entries' paths begin with
    std::uint64_t pieceAt = 0;      // its listing in the scratch file:
    std::uint64_t namesLength = 0;  // its subdirectories' names first,
    std::uint64_t filesLength = 0;  // then its other entries
    std::uint32_t firstChild = 0;   // its subdirectories are the slots from here on
    std::uint32_t children = 0;
    std::uint16_t nameLength = 0;   // its own name in its parent's piece
    bool listed = false;
    bool incomplete = false;
  };
  static_assert(sizeof(Slot) <= 48, "the README gives 48 bytes per directory");
  // A directory being written, and where its parent's names go on.
  struct Open {
    std::uint32_t slot = 0;
    std::uint32_t nextChild = 0;
    std::string names;  // its subdirectories' names, one after another
    std::size_t nameAt = 0;
  };

  bool failScratch(std::string_view what, int errorNumber);
  bool writeScratch();
  bool findListed(std::string_view prefix);
  bool openDirectory(std::vector<Open>& path, std::uint32_t slot, std::string_view name);
  bool copyScratch(std::uint64_t at, std::uint64_t length);
  bool flush(bool always);

  RecordFile file_;
  plat::File scratch_;
  std::string folder_;
  std::string rootName_;
  std::int64_t startTime_ = 0;
  std::deque<Slot> slots_;  // grows without moving: no second copy at any size
  std::vector<std::uint64_t> incomplete_;  // prefix hashes, marked at the end
  std::uint32_t searchFrom_ = 0;  // listings come in the order of their directories
  std::uint64_t scratchSize_ = 0;     // with what is still pending
  std::string scratchPending_;         // listings not yet written
  // The listing being added: whose it is, its subdirectories' names and its
  // other entries.
  std::uint32_t listing_ = 0;
  bool listingKnown_ = false;
  std::string names_;
  std::string files_;
  std::string out_;  // the file's text, written in large pieces
  std::string error_;
};
