#!/bin/bash
# Demonstration: builds a release torvane, serves examples/sample-tree with
# pyftpdlib on a free loopback port, takes its inventory with an INI made
# from examples/torvane.ini, prints the report, and exits with torvane's status.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DTORVANE_TESTS=OFF >/dev/null
cmake --build build/release --parallel "$(nproc)" --target torvane

work=$(mktemp -d /tmp/torvane-demo-XXXXXX)
server_pid=
cleanup() {
  if [[ -n $server_pid ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# Debian's python3, which has pyftpdlib (another python3 may come first on PATH).
/usr/bin/python3 tests/support/pyftpd_server.py --root "$PWD/examples/sample-tree" --port 0 \
  >"$work/server.out" 2>"$work/server.log" &
server_pid=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's/^READY \([0-9]*\)$/\1/p' "$work/server.out")
  [[ -n $port ]] && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
if [[ -z $port ]]; then
  echo "run-demo: the FTP server did not start:" >&2
  cat "$work/server.log" >&2
  exit 1
fi
echo "run-demo: serving examples/sample-tree on 127.0.0.1:$port"

mkdir -p "$work/out"
sed -e "s|^Port=.*|Port=$port|" -e "s|^Dir=.*|Dir=$work/out|" examples/torvane.ini >"$work/torvane.ini"

status=0
timeout 120 ./build/release/torvane "$work/torvane.ini" </dev/null || status=$?
report="$work/out/RIVAZ/127.0.0.1"
if [[ -f $report ]]; then
  echo "run-demo: report $report:"
  cat "$report"
else
  echo "run-demo: torvane wrote no report (exit status $status)" >&2
  [[ -f $work/out/TORVANE.DBG ]] && { echo "--- trace:" >&2; cat "$work/out/TORVANE.DBG" >&2; }
  ((status)) || status=1
fi
exit "$status"
