#!/usr/bin/env bash
# web.sh [PORT]: the web player in one command.  Installs what the page
# needs and is missing, builds it (build-web/web: the player's module, the
# page, precompressed copies of each, and the bundled animations drawn by
# the native build's tool) and serves it on 127.0.0.1 (PORT, else a free
# one) with scripts/webserve.py.  Prints the address and where the build's
# log is; Ctrl+C stops it.
# web.sh --build-only: builds the page and serves nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh web
mkdir -p build-web
log=build-web/build.log
# Debian's emcc needs Debian's node modules (acorn), which a node from
# elsewhere does not look in.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
{
  # The bundled animations come from the native tool that draws them.
  [ -f build/build.ninja ] ||
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DZ_TESTS=OFF -DZ_BENCH=OFF
  cmake --build build --target flics
  [ -f build-web/build.ninja ] ||
    emcmake cmake -S . -B build-web -G Ninja -DCMAKE_BUILD_TYPE=Release -DZ_NATIVE_BUILD="$PWD/build"
  cmake --build build-web
} >"$log" 2>&1 || {
  tail -n 20 "$log"
  echo "web: the build failed; the whole log is $log" >&2
  exit 1
}
[ "${1:-}" = "--build-only" ] && exit 0
echo "Built (the log: $log)."
exec python3 scripts/webserve.py build-web/web "${1:-0}"
