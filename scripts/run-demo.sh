#!/bin/bash
# Demonstration: builds a release torvane, serves examples/sample-tree with
# pyftpdlib on a free loopback port, takes its inventory with an INI made
# from examples/torvane.ini, prints the report, and exits with torvane's status.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DTORVANE_TESTS=OFF >/dev/null
cmake --build build/release --parallel "$(nproc)" --target torvane

source scripts/serve-tree.sh
work=$(mktemp -d /tmp/torvane-demo-XXXXXX)
cleanup() {
  stop_tree_server
  rm -rf "$work"
}
trap cleanup EXIT

serve_tree "$PWD/examples/sample-tree" "$work" || { echo "run-demo: no FTP server" >&2; exit 1; }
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
