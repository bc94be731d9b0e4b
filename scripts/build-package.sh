#!/bin/bash
# Builds the Debian package: installs what building it needs and is missing,
# makes a Release build in build/package, and runs cpack there. The package
# is build/package/torvane_<version>_<arch>.deb; its path is the last line
# printed. Runs as root, or through sudo (for the installation only).
set -euo pipefail
cd "$(dirname "$0")/.."

# dpkg-dev (in build-essential) and file let cpack work out the dependencies.
bash scripts/install-deps.sh build-essential cmake pkg-config libuv1-dev libssl-dev file
cmake -S . -B build/package -DCMAKE_BUILD_TYPE=Release -DTORVANE_TESTS=OFF >/dev/null
cmake --build build/package --parallel "$(nproc)"
rm -f build/package/torvane_*.deb
(cd build/package && cpack -G DEB >/dev/null)
ls "$PWD"/build/package/torvane_*.deb
