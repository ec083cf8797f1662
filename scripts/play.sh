#!/usr/bin/env bash
# Installs what is missing, builds only what it plays with (the test program,
# the machine's window module and the bundled animations, not the tests), and
# plays the bundled crusher.flc with the test program: in a window when a
# display is reachable, else in the terminal.  Any key ends it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
[ -f build/build.ninja ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target vornhall vpc_window flics
cd build/share
exec ../bin/vornhall
