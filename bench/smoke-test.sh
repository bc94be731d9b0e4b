#!/bin/bash
# Runs the listing benchmark once on a tiny tree (20 directories, 100 files)
# with torvane and the ftplib walker, so that the benchmark cannot rot. It
# checks completeness only, never a time: exit 1 when either client missed
# or invented an entry. Installs nothing.
#
#   TORVANE_BIN=path   the torvane binary to run; without it one is built
#                      in Release into build/bench-smoke
#
# Skipped (exit 0, with the reason) when not root, since vsftpd must chroot,
# or when vsftpd or python3 is missing (scripts/setup-test-servers.sh or
# bench/run unpacks vsftpd into /opt/torvane-test-servers/vsftpd).
set -euo pipefail

bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$bench_dir/.." && pwd)
servers=${TORVANE_TEST_SERVERS:-/opt/torvane-test-servers}

skip() {
  echo "bench smoke: SKIPPED: $*"
  exit 0
}

[[ $(id -u) -eq 0 ]] || skip "needs root (vsftpd chroots into the tree)"
command -v python3 >/dev/null || skip "python3 is not installed"
vsftpd_bin=
for candidate in "$servers/vsftpd/usr/sbin/vsftpd" /usr/sbin/vsftpd; do
  if [[ -x $candidate ]]; then vsftpd_bin=$candidate; break; fi
done
[[ -n $vsftpd_bin ]] || skip "no vsftpd in $servers/vsftpd or /usr/sbin (run scripts/setup-test-servers.sh)"

if [[ -n ${TORVANE_BIN:-} ]]; then
  torvane=$TORVANE_BIN
  [[ -x $torvane ]] || { echo "bench smoke: FAILED: TORVANE_BIN=$torvane is not executable" >&2; exit 1; }
else
  build=$repo/build/bench-smoke
  echo "bench smoke: building torvane in $build"
  cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTORVANE_TESTS=OFF >/dev/null
  cmake --build "$build" -j "$(nproc)" >/dev/null
  torvane=$build/torvane
fi

work=$(mktemp -d)
# Each run is bounded by the driver, which also stops its vsftpd.
status=0
python3 "$bench_dir/driver.py" --smoke --vsftpd "$vsftpd_bin" --torvane "$torvane" --work "$work" \
  --run-timeout 60 || status=$?
if ((status == 0)); then
  rm -rf "$work"
  echo "bench smoke: PASSED"
else
  echo "bench smoke: FAILED (exit $status); the failed runs are kept in $work" >&2
fi
exit "$status"
