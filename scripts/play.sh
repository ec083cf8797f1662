#!/usr/bin/env bash
# Installs what is missing for playing (deps.sh play: a compiler, CMake,
# Ninja and the libraries zplay uses; not the test or web toolchains), builds
# only what zplay plays with (zplay, the library and the machine with its
# window module, the bundled animations; configured without the tests and
# benchmarks, which scripts/test.sh turns on), and plays the bundled
# crusher.flc with zplay: in a window when a display is reachable, else in the terminal.  q, Esc or
# closing the window end it at once; space pauses.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh play
[ -f build/build.ninja ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DZ_TESTS=OFF -DZ_BENCH=OFF >/dev/null
cmake --build build --target zplay vpc_window flics
exec build/bin/zplay build/share/crusher.flc
