#!/bin/bash
# Installs from Debian's packages whatever building, testing and fuzzing
# need and is missing. Quiet, non-interactive, idempotent: nothing happens
# when everything is there. Runs as root, or through sudo. Packages named
# as arguments are installed instead of that list.
set -euo pipefail

packages=(build-essential cmake pkg-config libuv1-dev libgtest-dev googletest
          python3 python3-pyftpdlib jq groff-base man-db tmux clang-14 libclang-rt-14-dev lftp
          libssl-dev openssl python3-openssl curl ncdu)
(($#)) && packages=("$@")

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' || missing+=("$package")
done
((${#missing[@]})) || exit 0

if [[ $(id -u) -eq 0 ]]; then
  sudo=()
elif command -v sudo >/dev/null; then
  sudo=(sudo)
else
  echo "install-deps: missing ${missing[*]}, and neither root nor sudo to install them" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
log=$(mktemp)
trap 'rm -f "$log"' EXIT

install() { "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >"$log" 2>&1; }
update() { "${sudo[@]}" apt-get update -qq >>"$log" 2>&1; }

echo "install-deps: installing ${missing[*]}"
# The package lists are fetched once: when there are none yet, or when an
# install from the ones there fails (they may be stale).
if ! compgen -G '/var/lib/apt/lists/*_Packages' >/dev/null; then update; fi
if ! install; then
  update && install || { cat "$log" >&2; echo "install-deps: apt-get install failed" >&2; exit 1; }
fi
