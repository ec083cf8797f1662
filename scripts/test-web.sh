#!/usr/bin/env bash
# The web build's tests: builds the web configuration (build-web, with
# scripts/web.sh) and runs them with node's test runner: under node, its
# pictures and result codes against the native build's (build/, which
# scripts/test.sh builds first); in headless Chromium, the page.  The npm
# packages come pinned from tests/web/package-lock.json.  Prints where the
# log is, one line per failing test and a closing count; the whole output
# goes to build-web/test.log.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p build-web
log=build-web/test.log
echo "== tests (web): log in $log"
{
  # Chained: set -e does not act inside a list whose status || tests.
  { [ -x build/bin/zplay ] || scripts/build.sh build; } &&
    scripts/web.sh --build-only &&
    (cd tests/web && npm ci --no-audit --no-fund --loglevel=error)
} >"$log" 2>&1 || {
  tail -n 40 "$log"
  echo "web: the build failed; the whole log is $log"
  exit 1
}
export Z_WEB="$PWD/build-web/web" Z_NATIVE="$PWD/build" Z_SHOTS="$PWD/build-web/screenshots"
export Z_SAMPLES="${Z_SAMPLES:-$PWD/../shared/samples}"
mkdir -p "$Z_SHOTS"
# One after the other: the page's pass is timed against the clock, and the
# comparison under node would compete with it for the cores.
status=0
node --test tests/web/node_test.mjs >>"$log" 2>&1 || status=1
node --test tests/web/chromium_test.mjs >>"$log" 2>&1 || status=1
grep -E '^not ok' "$log" | sed 's/^not ok [0-9]* - /  failed: /' || true
echo "  screenshots (playing, paused, refused, full screen): $Z_SHOTS"
# A test skipped says why on its own line ("ok N - NAME # SKIP why").
grep -E '^ok .* # SKIP' "$log" | sed 's/^ok [0-9]* - /  skipped: /' || true
awk '/^# pass / { p += $3 } /^# fail / { f += $3 } /^# skipped / { s += $3 }
     END { print "web: " p + 0 " passed, " f + 0 " failed" (s ? ", " s " skipped" : "") }' "$log"
exit $status
