#!/bin/bash
# Run inside a pristine Debian 12 by scripts/package-test.sh, with the
# package on standard input: installs it with apt-get as a user would, then
# checks `torvane --version`, `man torvane`, and that the installed program
# takes the complete inventory of examples/sample-tree served by pyftpdlib
# on a free loopback port.
# Usage: check-installed-package.sh PACKAGE-FILE-NAME SHA256 < package
set -euo pipefail
cd "$(dirname "$0")/.."
name=$1
sum=$2
export DEBIAN_FRONTEND=noninteractive
say() { echo "package check: $*" >&2; }
fail() { say "FAILED: $*"; exit 1; }

source scripts/serve-tree.sh
work=$(mktemp -d /tmp/torvane-package-XXXXXX)
cleanup() {
  stop_tree_server
  rm -rf "$work"
}
trap cleanup EXIT

cat >"$work/$name"
echo "$sum  $work/$name" | sha256sum --check --quiet || fail "the package did not arrive whole"
version=$(dpkg-deb -f "$work/$name" Version)

# Nothing of the program's own is here yet, so apt has to bring libuv1.
dpkg-query -W -f='${Status}' libuv1 2>/dev/null | grep -q 'ok installed' && fail "libuv1 is already installed"
apt-get update -qq
(cd "$work" && apt-get install -y -qq "./$name") >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; fail "apt-get install ./$name"; }
for library in libuv1 libssl3; do
  dpkg-query -W -f='${Status}' "$library" | grep -q 'ok installed' || fail "installing the package did not bring $library"
done
deps=$(dpkg-deb -f "$work/$name" Depends)
[[ $deps == *libssl3* && $deps == *libuv1* ]] || fail "the package does not declare libuv1 and libssl3: $deps"
say "installed $name"

[[ $(command -v torvane) == /usr/bin/torvane ]] || fail "torvane is not /usr/bin/torvane"
[[ $(torvane --version) == "torvane $version" ]] || fail "torvane --version says: $(torvane --version)"
say "torvane --version: torvane $version"
for schema in record.schema.json summary.schema.json changes.schema.json; do
  [[ -f /usr/share/torvane/$schema ]] || fail "the package has no /usr/share/torvane/$schema"
done

apt-get install -y -qq --no-install-recommends man-db python3-pyftpdlib >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; fail "apt-get install man-db python3-pyftpdlib"; }
MANWIDTH=80 man torvane >"$work/man.txt" 2>"$work/man.err" || fail "man torvane: $(cat "$work/man.err")"
[[ ! -s $work/man.err ]] || fail "man torvane warns: $(cat "$work/man.err")"
grep -q 'take a complete inventory of one FTP server' "$work/man.txt" || fail "man torvane shows another page"
grep -q '^EXIT STATUS' "$work/man.txt" || fail "man torvane has no EXIT STATUS"
say "man torvane: $(head -1 "$work/man.txt" | tr -s ' ')"

tree=$PWD/examples/sample-tree
serve_tree "$tree" "$work" || fail "pyftpdlib did not start"

mkdir "$work/out"
printf '[General]\nHost=127.0.0.1\nPort=%s\nDir=%s\nTimeout=60\n' "$port" "$work/out" >"$work/torvane.ini"
status=0
(cd "$work" && timeout 120 torvane torvane.ini </dev/null 2>"$work/torvane.err") || status=$?
((status == 0)) || fail "torvane exited with $status: $(cat "$work/torvane.err")"
report=$work/out/RIVAZ/127.0.0.1
[[ -f $report ]] || fail "no report $report"
tail -n 1 "$report" | grep -q '^\*\*\* END WRITE DIRECTORY WITH NO ERROR \*\*\*'$'\r''$' || fail "no end marker"
# Entry lines stand between the header's empty line and the marker; the
# path starts in column 31.
found=$(sed -n '3,$p' "$report" | sed '$d' | tr -d '\r' | cut -c31- | LC_ALL=C sort)
expected=$(cd "$tree" && find . -mindepth 1 | sed 's/^\.//' | LC_ALL=C sort)
[[ $found == "$expected" ]] || fail "the report's entries differ from the tree:
$(diff <(echo "$expected") <(echo "$found"))"
say "the installed torvane listed all $(echo "$expected" | wc -l) entries of examples/sample-tree"
say "PASSED"
