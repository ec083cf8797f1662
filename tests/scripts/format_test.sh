#!/bin/sh
# format_test.sh SOURCE_DIR: the format check passes on a formatted tree and
# fails, naming the file, on one that is not; formatting then makes it pass.
set -eu
src=$1
scratch=$(mktemp -d /tmp/zformat-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "$*" >&2; exit 1; }
command -v clang-format >/dev/null || { echo "skipped: clang-format is not installed"; exit 77; }
cd "$scratch"
git init -q .
cp "$src/.clang-format" .
printf 'int f(int a) { return a + 1; }\n' >good.cpp
printf 'int   g( int a ){return a+1;}\n' >bad.cpp
git add .
"$src/scripts/format.sh" --check "$scratch" 2>err && fail "a misformatted file passed the check"
grep -q 'not formatted: bad.cpp' err || fail "the check did not name bad.cpp: $(cat err)"
grep -q 'good.cpp' err && fail "the check named a formatted file: $(cat err)"
"$src/scripts/format.sh" "$scratch"
"$src/scripts/format.sh" --check "$scratch" 2>err || fail "formatted, the file still fails: $(cat err)"
echo ok
