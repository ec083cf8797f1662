#!/usr/bin/env bash
# Installs what is missing, builds the plain configuration and makes the
# Debian package from it: build/package/zindelo_<version>_amd64.deb.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh build
rm -rf build/package
(cd build && cpack -G DEB -B "$PWD/package" >/dev/null)
ls build/package/*.deb
