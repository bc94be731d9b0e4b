#!/bin/bash
# Builds the Debian package (scripts/build-package.sh) and installs it in a
# pristine Debian 12 made by fresh-debian, where
# scripts/check-installed-package.sh tries it as a user would. With
# --build-fresh the package is built in a pristine Debian 12 too, by the
# README's command, so that the build's own needs are proven as well.
# Needs root (fresh-debian mounts and chroots) and a few minutes. The
# checkout's committed state is what runs in the fresh system.
# FRESH_DEBIAN names the tool when it is not in ../shared/tools.
set -euo pipefail
cd "$(dirname "$0")/.."

build_fresh=0
case ${1:-} in
  --build-fresh) build_fresh=1 ;;
  "") ;;
  *) echo "usage: scripts/package-test.sh [--build-fresh]" >&2; exit 2 ;;
esac

fresh=${FRESH_DEBIAN:-}
if [[ -z $fresh ]]; then
  for candidate in ../shared/tools/fresh-debian ../../shared/tools/fresh-debian; do
    [[ -x $candidate ]] && { fresh=$candidate; break; }
  done
fi
[[ -n $fresh && -x $fresh ]] || { echo "package-test: no fresh-debian (set FRESH_DEBIAN)" >&2; exit 1; }
[[ $(id -u) -eq 0 ]] || { echo "package-test: fresh-debian needs root" >&2; exit 1; }

work=$(mktemp -d /tmp/torvane-package-test-XXXXXX)
trap 'rm -rf "$work"' EXIT

if ((build_fresh)); then
  echo "package-test: building the package in a pristine Debian 12" >&2
  "$fresh" -- bash -c 'bash scripts/build-package.sh >&2 && cat build/package/torvane_*.deb' >"$work/package.deb"
  name=$(dpkg-deb -f "$work/package.deb" Package)_$(dpkg-deb -f "$work/package.deb" Version)_$(dpkg-deb -f "$work/package.deb" Architecture).deb
  deb=$work/$name
  mv "$work/package.deb" "$deb"
else
  deb=$(bash scripts/build-package.sh | tail -n 1)
  name=$(basename "$deb")
fi
dpkg-deb -I "$deb" >&2

echo "package-test: installing $name in a pristine Debian 12" >&2
sum=$(sha256sum "$deb" | cut -d' ' -f1)
"$fresh" -- bash scripts/check-installed-package.sh "$name" "$sum" <"$deb"
echo "package-test: $name installs and works on a pristine Debian 12" >&2
