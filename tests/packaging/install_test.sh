#!/bin/bash
# `cmake --install` of a build tree into a scratch prefix: the program runs
# from bin, and the manual page in share/man/man1 is the source's page and
# opens with man.
# Usage: install_test.sh SOURCE-DIR BUILD-DIR
set -uo pipefail
source_dir=$1
build_dir=$2
prefix=$(mktemp -d /tmp/torvane-install-XXXXXX)
trap 'rm -rf "$prefix"' EXIT
failed=0
fail() { echo "install: $*" >&2; failed=1; }

cmake --install "$build_dir" --prefix "$prefix" >"$prefix.log" 2>&1 || { cat "$prefix.log" >&2; fail "cmake --install failed"; }
rm -f "$prefix.log"

[[ -x $prefix/bin/torvane ]] || fail "no bin/torvane"
version=$("$prefix/bin/torvane" --version) || fail "bin/torvane --version failed"
[[ $version == "torvane "* ]] || fail "bin/torvane --version says: $version"

page=$prefix/share/man/man1/torvane.1.gz
if [[ -f $page ]]; then
  cmp -s <(gzip -dc "$page") "$source_dir/docs/torvane.1" || fail "the installed page is not docs/torvane.1"
  if command -v man >/dev/null; then
    MANWIDTH=80 MANPATH=$prefix/share/man man torvane 2>&1 | grep -q 'take a complete inventory of one FTP server' ||
      fail "man torvane does not show the page"
  fi
else
  fail "no share/man/man1/torvane.1.gz"
fi
[[ -f $prefix/share/doc/torvane/README.md ]] || fail "no share/doc/torvane/README.md"
for schema in record.schema.json summary.schema.json changes.schema.json; do
  cmp -s "$prefix/share/torvane/$schema" "$source_dir/schemas/$schema" || fail "share/torvane/$schema is not schemas/$schema"
done
exit "$failed"
