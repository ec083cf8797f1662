#!/usr/bin/env bash
# Installs what is missing, builds the plain and the sanitizer configuration,
# and runs every test in both.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=$(nproc)
scripts/build.sh build
scripts/build.sh build-asan -DZ_SANITIZE=ON -DZ_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
status=0
echo "== tests (release)"
ctest --test-dir build --output-on-failure -j "$jobs" || status=1
echo "== tests (ASan+UBSan)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" || status=1
exit $status
