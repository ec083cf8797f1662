#!/usr/bin/env bash
# Installs what is missing for packaging (deps.sh package: the build's
# packages and dpkg's tools), builds what the package holds and nothing else
# (a configuration of its own, build-package, without the tests and
# benchmarks), and makes the Debian package from it:
# build-package/package/zindelo_<version>_amd64.deb.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh package
scripts/build.sh build-package -DZ_TESTS=OFF -DZ_BENCH=OFF
rm -rf build-package/package
(cd build-package && cpack -G DEB -B "$PWD/package" >/dev/null)
ls build-package/package/*.deb
