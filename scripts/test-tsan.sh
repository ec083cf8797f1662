#!/usr/bin/env bash
# The thread tests under ThreadSanitizer: the library, the exporter and zplay
# built with -fsanitize=thread (build-tsan, Z_SANITIZE=thread), then the C
# host's thread cases, the exporter's documented pattern beside a second
# thread and 8 threads exporting, the Python module's two threads (the
# sanitizer's run time preloaded into the system's interpreter), and zplay
# playing, exporting and capturing on the real clock.  Any report fails it.
# Not part of scripts/test.sh: see README ("Threads, under ThreadSanitizer").
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build-tsan
log=$dir/test.log
mkdir -p "$dir"
echo "== ThreadSanitizer: log in $log"
{
  [ -f "$dir/build.ninja" ] ||
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZ_SANITIZE=thread -DZ_BENCH=OFF
  cmake --build "$dir" --target zindelo zindelo_export zplay zindelo_host export_threads flics
} >"$log" 2>&1 || {
  tail -n 30 "$log"
  echo "tsan: the build failed; the whole log is $log"
  exit 1
}
export VPC_DISPLAY=none VPC_CLOCK=simulated VPC_KEYS=none TSAN_OPTIONS="halt_on_error=1 exitcode=66"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0
run() {
  local name=$1
  shift
  if "$@" >>"$log" 2>&1; then
    echo "  passed: $name"
  else
    echo "  FAILED: $name (status $?)"
    failed=1
  fi
}
for c in thread_patterns hold playback; do
  run "library.$c" "$dir/tests/zindelo_host" "$dir/lib/libzindelo.so" "$c"
done
# Fewer rounds than the plain build's 300: a second thread's tight loop of
# calls under the sanitizer makes each round about a second.
run "export.threads.pattern (50 rounds)" "$dir/tests/export_threads" pattern "$dir/share/bounce.fli" "$tmp" 50
run "export.threads.eight" "$dir/tests/export_threads" many "$dir/share/bounce.fli" "$tmp" 40 8
if [ -x /usr/bin/python3 ]; then
  run "python threads (50 exports each)" env LD_PRELOAD="$(cc -print-file-name=libtsan.so)" \
    /usr/bin/python3 tests/export/module_rules_test.py "$dir" 50 Threads
fi
run "zplay, real clock" env VPC_CLOCK=real "$dir/bin/zplay" --display none --passes 2 "$dir/share/crusher.flc"
run "zplay --export" "$dir/bin/zplay" --export "$tmp/c.gif" "$dir/share/crusher.flc"
run "zplay --frames-to" "$dir/bin/zplay" --frames-to "$tmp/f" "$dir/share/bounce.fli"
if grep -q "WARNING: ThreadSanitizer" "$log"; then
  echo "tsan: reports in $log"
  failed=1
fi
[ "$failed" = 0 ] && echo "tsan: no reports" || exit 1
