#!/bin/bash
# Builds the sanitized debug build in build/test and runs every test with
# ctest; exits non-zero when the build or any test fails.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
# The vsftpd tests give the test account a random password; it is locked
# again however the run ends.
trap 'bash scripts/setup-test-servers.sh --lock' EXIT
# Without root the real-server tests other than pyftpdlib skip themselves;
# as root a set-up that worked makes a missing server a failure, not a skip.
if bash scripts/setup-test-servers.sh && [[ $(id -u) -eq 0 ]]; then
  export TORVANE_REQUIRE_REAL_SERVERS=1
else
  echo "test.sh: vsftpd, proftpd and pure-ftpd tests may be skipped" >&2
fi

bash scripts/check-includes.sh

jobs=$(nproc)
cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Debug -DTORVANE_SANITIZE=ON >/dev/null
cmake --build build/test --parallel "$jobs"
# The optimised build with its tests must build too: the optimiser brings
# warnings of its own, which the sanitized build never shows.
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release --parallel "$jobs" >/dev/null

# The fuzz targets, each for a bounded time, and the benchmark's smoke run
# (completeness only, never a time); ctest's summary comes last.
bash scripts/fuzz.sh
TORVANE_BIN="$PWD/build/test/torvane" bash bench/smoke-test.sh
ctest --test-dir build/test --output-on-failure --parallel "$jobs"
