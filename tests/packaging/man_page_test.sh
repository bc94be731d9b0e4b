#!/bin/bash
# The manual page against the program and the README: it renders without a
# warning, carries the program's version, and names the same options,
# settings and exit statuses. A new option or setting fails here until the
# page tells of it.
# Usage: man_page_test.sh SOURCE-DIR TORVANE-BINARY
set -uo pipefail
source_dir=$1
torvane=$2
page=$source_dir/docs/torvane.1
readme=$source_dir/README.md
failed=0
fail() { echo "man page: $*" >&2; failed=1; }

warnings=$(groff -ww -z -man "$page" 2>&1) || fail "groff failed"
[[ -z $warnings ]] || fail "groff warns: $warnings"
if command -v man >/dev/null; then
  warnings=$(MANWIDTH=80 man -l "$page" 2>&1 >/dev/null)
  [[ -z $warnings ]] || fail "man warns: $warnings"
fi

version=$("$torvane" --version) || fail "--version failed"
grep -q "^\.TH TORVANE 1 [0-9-]* \"$version\" " "$page" || fail "the .TH line does not say \"$version\""

# Options: every --word in the usage, and every \-\-word in the page.
help_options=$("$torvane" --help | grep -o -- '--[a-z][a-z-]*' | sort -u)
page_options=$(grep -o -- '\\-\\-[a-z][a-z-]*' "$page" | sed 's/\\-/-/g' | sort -u)
[[ $help_options == "$page_options" ]] ||
  fail "options differ: --help has [$(echo $help_options)], the page [$(echo $page_options)]"

# Settings: the program's table as --help lists it, the keys of the README's
# settings table, and the page's .BI Key= items.
help_keys=$("$torvane" --help | sed -n 's/^  \([A-Z][A-Za-z]*\)  *\(--\|(no option)\).*/\1/p' | sort)
readme_keys=$(sed -n '/^## Settings/,/^## /p' "$readme" | sed -n 's/^| `\([A-Za-z]*\)` |.*/\1/p' | sort)
page_keys=$(sed -n 's/^\.BI \([A-Za-z]*\)= .*/\1/p' "$page" | sort)
[[ -n $help_keys && $help_keys == "$readme_keys" && $readme_keys == "$page_keys" ]] ||
  fail "settings differ: --help has [$(echo $help_keys)], README [$(echo $readme_keys)], the page [$(echo $page_keys)]"

# Exit statuses: the README's table, the usage and the page's EXIT STATUS items.
readme_codes=$(sed -n '/^## Exit status/,/^## /p' "$readme" | sed -n 's/^| \([0-9]*\) |.*/\1/p' | sort)
help_codes=$("$torvane" --help | sed -n 's/^  \([0-9]\)  .*/\1/p' | sort)
page_codes=$(sed -n '/^\.SH EXIT STATUS/,/^\.SH /p' "$page" | sed -n 's/^\.B \([0-9]*\)$/\1/p' | sort)
[[ -n $readme_codes && $readme_codes == "$page_codes" && $help_codes == "$page_codes" ]] ||
  fail "exit statuses differ: README [$(echo $readme_codes)], --help [$(echo $help_codes)], the page [$(echo $page_codes)]"

for section in NAME SYNOPSIS DESCRIPTION OPTIONS SETTINGS FILES "EXIT STATUS" EXAMPLES; do
  grep -q "^\.SH $section\$" "$page" || fail "no section $section"
done
grep -q '^[0-9*/,-]* [0-9*/,-]* \* \* \* torvane ' "$page" || fail "no crontab line in EXAMPLES"
exit "$failed"
