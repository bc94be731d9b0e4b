// How one session makes its data connections and lists, as the run has found
// so far: active, passive, or auto still probing; EPSV refused; PORT
// answered, and whether the listing's command may ride with it; MLSD or LIST,
// and the options LIST takes. What one session finds holds for the run's
// others through the crawl's ListingLearnt, which each session's policy
// takes in at its next attempt.
#pragma once
#include <string>

#include "data/data_failure.h"
#include "ftp/directory_source.h"
#include "ftp/session_options.h"

struct DataModePolicy {
  // The mode in use now (auto starts active), and whether auto mode still
  // waits for the first directory to show that active mode works.
  DataMode mode = DataMode::Active;
  bool probing = false;
  bool epsvRefused = false;  // PASV only from then on
  int epsvCode = 0;          // the refusal, for the message when PASV is refused too
  bool portAccepted = false;  // a PORT of this session's was answered 200
  bool portAlone = false;     // the server connected before it answered the PORT
  ListingMode listing = ListingMode::Auto;
  // Directories are listed with MLSD: chosen after FEAT, dropped for LIST
  // when the first MLSD is refused under ListingMode::Auto.
  bool useMlsd = false;
  bool mlsdAccepted = false;  // an MLSD has opened a listing
  // What LIST is given before the path; `listOptionsByKind` picks it when
  // the server kind is known. Dropped for the run when the root refuses it.
  std::string listOptions;
  bool listOptionsByKind = true;

  void start(const SessionOptions& options) {
    mode = options.mode == DataMode::Passive ? DataMode::Passive : DataMode::Active;
    probing = options.mode == DataMode::Auto;
    listing = options.listing;
    useMlsd = false;
    mlsdAccepted = false;
    listOptions = std::string(options.listOptions);
    listOptionsByKind = options.listOptionsByKind;
  }
  // What decideDataFailure needs of it.
  DataModeView view(int retryLimit) const { return DataModeView{probing && mode == DataMode::Active, retryLimit}; }
  // A PORT may carry the listing's command in the same write: active mode
  // has worked in this session and no server of this run has refused it.
  bool mayPipeline(const ListingLearnt* run) const {
    return mode == DataMode::Active && !probing && portAccepted && !portAlone && !(run != nullptr && run->portAlone);
  }
};
