#!/usr/bin/env bash
# Installs what is missing, builds, and plays the bundled crusher.flc with the
# test program: in a window when a display is reachable, else in the terminal.
# Any key ends it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh build
cd build/share
exec ../bin/vornhall
