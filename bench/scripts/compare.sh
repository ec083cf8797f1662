#!/usr/bin/env bash
# Whole-process comparisons: playback with nothing shown against ffmpeg,
# peak memory against file size, loading against cat, cost against frame
# size and count, and real-time pacing and CPU against ffplay.
#
#   bench/scripts/compare.sh BUILD_DIR [SECTION ...]
#   SECTION: playback memory load growth pacing (default: all)
#
# Needs ffmpeg (ffmpeg, ffprobe, ffplay); hyperfine when installed, else a
# plain loop of 5 runs after a warm-up, median of the wall times.  Xvfb for
# the ffplay row.  Files are generated into $TMPDIR/zbench (or /tmp/zbench).
set -u
BUILD=$(cd "${1:?usage: compare.sh BUILD_DIR [SECTION ...]}" && pwd)
shift
SECTIONS=${*:-playback memory load growth pacing}
ZPLAY=$BUILD/bin/zplay
ZHOST=$BUILD/bench/zhost
MK=$BUILD/bench/mkbenchflic
SAMPLES=${Z_SAMPLES:-$(cd "$(dirname "$0")/../../.." && pwd)/shared/samples}
DIR=${TMPDIR:-/tmp}/zbench
mkdir -p "$DIR"
export VPC_DISPLAY=none VPC_KEYS=none

# Median wall seconds of a command (stdout and stderr thrown away).
median() {
  if command -v hyperfine >/dev/null; then
    hyperfine -N -w 1 -r 5 --export-json "$DIR/hf.json" -- "$*" >/dev/null 2>&1
    python3 -c 'import json,sys; print("%.4f" % json.load(open(sys.argv[1]))["results"][0]["median"])' "$DIR/hf.json"
    return
  fi
  local t=() s e
  "$@" >/dev/null 2>&1
  for _ in 1 2 3 4 5; do
    s=$(date +%s%N); "$@" >/dev/null 2>&1; e=$(date +%s%N)
    t+=($(( e - s )))
  done
  printf '%s\n' "${t[@]}" | sort -n | sed -n 3p | awk '{printf "%.4f\n", $1 / 1e9}'
}

frames_of() { od -An -tu2 -j6 -N2 "$1" | tr -d ' '; }
size_of() { stat -c %s "$1"; }

make_files() {
  [ -f "$DIR/delta-1000.flc" ] || "$MK" long 1000 "$DIR/delta-1000.flc"
  [ -f "$DIR/delta-10000.flc" ] || "$MK" long 10000 "$DIR/delta-10000.flc"
  [ -f "$DIR/brun-64.flc" ] || "$MK" kind brun 64 200 "$DIR/brun-64.flc"
  [ -f "$DIR/big50.flc" ] || "$MK" sized 782 195 65520 "$DIR/big50.flc"
}

playback() {
  echo "## playback, nothing shown: zplay --display none --simulated-time --passes N vs ffmpeg -stream_loop N-1 -f null"
  printf '%-22s %10s %7s %6s %12s %12s %9s %9s %7s\n' file bytes frames N zplay_s ffmpeg_s zplay_fps ffmpeg_fps ratio
  for f in "$BUILD/share/crusher.flc" "$SAMPLES/test2.fli" "$SAMPLES/fli-engines.fli" \
           "$DIR/brun-64.flc" "$DIR/delta-1000.flc" "$DIR/delta-10000.flc" "$DIR/big50.flc"; do
    [ -f "$f" ] || continue
    local n fr a b
    fr=$(frames_of "$f")
    # About 20 000 frames in all, at least one pass.
    n=$(( 20000 / fr )); [ "$n" -ge 1 ] || n=1
    a=$(median "$ZPLAY" --display none --simulated-time --passes "$n" "$f")
    b=$(median ffmpeg -nostdin -v error -stream_loop $(( n - 1 )) -i "$f" -f null -)
    awk -v f="$(basename "$f")" -v s="$(size_of "$f")" -v fr="$fr" -v n="$n" -v a="$a" -v b="$b" \
      'BEGIN { printf "%-22s %10d %7d %6d %12.4f %12.4f %9.0f %9.0f %7.2f\n", f, s, fr, n, a, b, fr*n/a, fr*n/b, b/a }'
  done
}

memory() {
  echo "## peak resident size while playing (one pass, simulated time) against file size"
  printf '%-22s %10s %10s %12s\n' file bytes rss_kib rss-file_kib
  for f in "$BUILD/share/crusher.flc" "$DIR/delta-1000.flc" "$DIR/delta-10000.flc" "$DIR/big50.flc"; do
    local m s
    /usr/bin/time -o "$DIR/rss" -f '%M' "$ZPLAY" --display none --simulated-time --passes 1 "$f" >/dev/null 2>&1
    m=$(tail -1 "$DIR/rss")
    s=$(size_of "$f")
    printf '%-22s %10d %10d %12d\n' "$(basename "$f")" "$s" "$m" $(( m - s / 1024 ))
  done
}

load() {
  echo "## loading (INITFLIC + READFRAMES) against read() of the file, warm cache, in one process"
  "$ZHOST" load "$DIR/big50.flc" 5
  echo "## the same against cat as a whole process"
  printf 'cat %s > /dev/null: %s s\n' big50.flc "$(median sh -c "cat '$DIR/big50.flc' > /dev/null")"
}

growth() {
  echo "## load time against frame count (word-delta frames of the scene)"
  for n in 10 100 1000 10000; do
    [ -f "$DIR/count-$n.flc" ] || "$MK" long "$n" "$DIR/count-$n.flc"
    "$ZHOST" load "$DIR/count-$n.flc" 5
  done
  echo "## load and decode time against frame size (64 BRUN frames of k noise lines, 65520: padded)"
  local list=""
  for shape in "0 0" "25 0" "50 0" "100 0" "195 0" "195 65520"; do
    set -- $shape
    local f="$DIR/size-$1-$2.flc"
    [ -f "$f" ] || "$MK" sized 64 "$1" "$2" "$f"
    "$ZHOST" load "$f" 5
    list="$list:$f"
  done
  Z_BENCH_FILES=${list#:} Z_BUILD=$BUILD "$BUILD/bench/decode_vs_ffmpeg" --benchmark_filter='size-' 2>/dev/null
}

pacing() {
  local f=$BUILD/share/crusher.flc secs=${PACE_SECONDS:-60}
  echo "## real-time playback of crusher.flc for ${secs} s, nothing shown (in-process view)"
  "$ZHOST" pace "$f" "$secs"
  # Whole processes, each played until a TERM after $secs s (timeout's
  # rusage holds the player's): user, sys, wall, CPU of one core.
  echo "## the same as zplay, whole process"
  /usr/bin/time -o "$DIR/t-znone" -f 'zplay-none user %U sys %S wall %e cpu %P' \
    timeout -s TERM "$secs" "$ZPLAY" --display none "$f" </dev/null >/dev/null 2>&1
  grep -h cpu "$DIR/t-znone"
  if command -v Xvfb >/dev/null && command -v ffplay >/dev/null; then
    local d=:$(( 90 + RANDOM % 100 ))
    Xvfb "$d" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    local x=$!
    sleep 1
    echo "## ffplay and zplay in a window under one Xvfb, side by side"
    DISPLAY=$d /usr/bin/time -o "$DIR/t-ffplay" -f 'ffplay user %U sys %S wall %e cpu %P' \
      timeout -s TERM "$secs" ffplay -v error -loop 0 "$f" </dev/null >/dev/null 2>&1 &
    local a=$!
    DISPLAY=$d VPC_DISPLAY=window /usr/bin/time -o "$DIR/t-zwin" -f 'zplay-window user %U sys %S wall %e cpu %P' \
      timeout -s TERM "$secs" "$ZPLAY" --display window "$f" </dev/null >/dev/null 2>&1 &
    wait "$a" $!
    grep -h cpu "$DIR/t-ffplay" "$DIR/t-zwin"
    kill "$x"
  fi
}

make_files
for s in $SECTIONS; do "$s"; echo; done
