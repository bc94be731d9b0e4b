// Signals whose default action would end the run without a word: a peer that
// closed a socket (SIGPIPE) and a file grown past the process's size limit
// (SIGXFSZ). Ignored, the failing call returns EPIPE or EFBIG instead, and
// the run says what failed.
#pragma once

namespace plat {

// Called once, first thing at start-up.
void ignoreSignalsThatHideErrors();

}  // namespace plat
