#!/usr/bin/env bash
# The web build's tests: builds the web configuration (build-web, with
# scripts/web.sh) and runs them with node's test runner: under node, its
# pictures and result codes against the native build's (build/, which
# scripts/test.sh builds first); in headless Chromium, the page.  The npm
# packages come pinned from tests/web/package-lock.json.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "== tests (web)"
[ -x build/bin/zplay ] || scripts/build.sh build
scripts/web.sh --build-only >/dev/null
(cd tests/web && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
export Z_WEB="$PWD/build-web/web" Z_NATIVE="$PWD/build" Z_SHOTS="$PWD/build-web/screenshots"
export Z_SAMPLES="${Z_SAMPLES:-$PWD/../shared/samples}"
mkdir -p "$Z_SHOTS"
# One after the other: the page's pass is timed against the clock, and the
# comparison under node would compete with it for the cores.
status=0
node --test tests/web/node_test.mjs || status=1
node --test tests/web/chromium_test.mjs || status=1
echo "screenshot: $Z_SHOTS/web-playing.png"
exit $status
