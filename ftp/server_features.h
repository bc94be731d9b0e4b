// What a server says it can do, from its FEAT reply (RFC 2389), kept in the
// session: MLST and its facts decide how directories are listed, UTF8 asks
// for OPTS UTF8 ON, AUTH TLS and EPSV are there for the data path to ask.
#pragma once
#include <string>
#include <string_view>

struct ServerFeatures {
  bool received = false;  // a 211 reply to FEAT came; all false otherwise
  bool mlst = false;      // MLST, and so MLSD
  // The facts the MLST line names, as sent, with their '*' marks: a server
  // that names facts lets them be chosen with OPTS MLST.
  std::string mlstFacts;
  bool utf8 = false;
  bool authTls = false;
  bool epsv = false;
  bool pasv = false;

  bool factsChoosable() const { return mlst && !mlstFacts.empty(); }
};

// Reads a whole FEAT reply: one feature per line between "211-" and the
// final "211 " line, each led by a blank. Feature names are read without
// regard to case; unknown ones are ignored; lines of another shape give
// nothing. A reply whose code is not 211 gives no features at all.
ServerFeatures parseFeatures(std::string_view reply);
