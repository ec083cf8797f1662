#!/usr/bin/env bash
# web.sh [PORT]: the web player in one command.  Installs what is missing,
# builds the page (build-web/web: the player's module, the page, and the
# bundled animations drawn by the native build's tool) and serves it on
# 127.0.0.1 (PORT, else a free one; the address is printed).  Ctrl+C stops it.
# web.sh --build-only: builds the page and serves nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh web
# The bundled animations come from the native tool that draws them.
[ -f build/build.ninja ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DZ_TESTS=OFF -DZ_BENCH=OFF >/dev/null
cmake --build build --target flics >/dev/null
# Debian's emcc needs Debian's node modules (acorn), which a node from
# elsewhere does not look in.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
[ -f build-web/build.ninja ] ||
  emcmake cmake -S . -B build-web -G Ninja -DCMAKE_BUILD_TYPE=Release -DZ_NATIVE_BUILD="$PWD/build" >/dev/null
cmake --build build-web
[ "${1:-}" = "--build-only" ] && exit 0
port=${1:-$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')}
echo "The web player: http://127.0.0.1:$port/ (Ctrl+C stops it)"
exec python3 -m http.server --bind 127.0.0.1 --directory build-web/web "$port"
