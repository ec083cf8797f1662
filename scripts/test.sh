#!/usr/bin/env bash
# Installs what is missing (deps.sh test: everything the tests use), builds
# the plain and the sanitizer configuration, and runs every test in both.
# Each configuration prints a few lines: where its full log is, one line per
# failing test, and CTest's own closing line; the builds' and the tests'
# whole output goes to logs in the build directories.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
jobs=${Z_TEST_JOBS:-$(nproc)}  # a machine shared with others may want fewer

# build NAME DIR [cmake options...]
build() {
  local name=$1 dir=$2
  shift 2
  mkdir -p "$dir"
  echo "== build ($name): log in $dir/build.log"
  # A build directory that scripts/play.sh or web.sh configured has no tests:
  # the options given here apply to it as well.
  if [ -f "$dir/CMakeCache.txt" ] && ! cmake -S . -B "$dir" "$@" >"$dir/build.log" 2>&1; then
    tail -n 40 "$dir/build.log"
    echo "configure ($name) failed; the whole log is $dir/build.log"
    exit 1
  fi
  if ! scripts/build.sh "$dir" "$@" >"$dir/build.log" 2>&1; then
    tail -n 40 "$dir/build.log"
    echo "build ($name) failed; the whole log is $dir/build.log"
    exit 1
  fi
}

# tests NAME DIR: CTest's closing line stays the last line printed.
tests() {
  local name=$1 dir=$2 log=$2/test.log rc=0
  echo "== tests ($name): log in $log"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" >"$log" 2>&1 || rc=1
  # CTest lists each failing test once, as "<tab>N - NAME (WHY)", after the
  # line "The following tests FAILED:"; and the skipped ones likewise.
  awk '/^The following tests FAILED:/ { f = 1; s = 0; next }
       /^The following tests did not run:/ { s = 1; f = 0; next }
       !/^\t/ { f = 0; s = 0; next }
       f { sub(/^\t */, ""); print "  failed: " $0 }
       s { n++ }
       END { if (n) print "  " n " skipped (listed in the log)" }' "$log"
  grep -E '^[0-9]+% tests passed|^No tests were found' "$log" | tail -n 1 || tail -n 5 "$log"
  return $rc
}

build release build -DZ_TESTS=ON -DZ_BENCH=ON
build ASan+UBSan build-asan -DZ_SANITIZE=ON -DZ_TESTS=ON -DZ_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
status=0
# Every C and C++ file as .clang-format has it; the files that differ are named.
echo "== format: .clang-format"
scripts/format.sh --check || status=1
scripts/test-web.sh || status=1
tests release build || status=1
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  tests ASan+UBSan build-asan || status=1
exit $status
