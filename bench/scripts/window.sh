#!/usr/bin/env bash
# window.sh BUILD [cpu|first|busy]...: the window against ffplay under one
# Xvfb of 1280x960 with openbox, as a desktop.
#   cpu    CPU (user + sys) of a fixed playback, zplay --scale 3 (960x720)
#          and ffplay -x 960 -y 720, PAIRS pairs (default 7) in turn; the
#          median of the ratios
#   first  milliseconds from the start to the first picture in the window,
#          RUNS runs (default 9) of each, median
#   busy   first again with every core busy (one busy loop per core)
# FILE (default BUILD/share/crusher.flc), PASSES (default 10).
set -euo pipefail
BUILD=$(cd "${1:?usage: window.sh BUILD [cpu|first|busy]...}" && pwd); shift
SECTIONS=${*:-cpu first}
FILE=${FILE:-$BUILD/share/crusher.flc}
PASSES=${PASSES:-10}
ZPLAY=$BUILD/bin/zplay
d=:$(( 300 + RANDOM % 300 ))
Xvfb "$d" -screen 0 1280x960x24 -nolisten tcp >/dev/null 2>&1 &
xpid=$!
trap 'kill $xpid $wm 2>/dev/null' EXIT
sleep 1
DISPLAY=$d openbox >/dev/null 2>&1 &
wm=$!
sleep 1
export DISPLAY=$d
name=$(basename "$FILE")

cpu_of() {  # user+sys seconds of a command
  /usr/bin/time -f '%U %S' -o /tmp/window_sh_time.$$ "$@" </dev/null >/dev/null 2>&1 || true
  awk '{print $1 + $2}' /tmp/window_sh_time.$$
}

cpu() {
  local pairs=${PAIRS:-7} ratios=()
  echo "## CPU s of $PASSES passes of $name at 960x720: zplay, ffplay, ratio"
  for i in $(seq "$pairs"); do
    z=$(cpu_of "$ZPLAY" --scale 3 --passes "$PASSES" "$FILE")
    f=$(cpu_of ffplay -v error -x 960 -y 720 -loop "$PASSES" -autoexit "$FILE")
    r=$(awk -v z="$z" -v f="$f" 'BEGIN{printf "%.2f", z / f}')
    echo "$z $f $r"
    ratios+=("$r")
  done
  printf '%s\n' "${ratios[@]}" | sort -n | awk '{a[NR]=$1} END{print "median ratio " a[int((NR+1)/2)]}'
}

first() {
  echo "## first picture, ms after the start"
  echo "# zplay"
  "$BUILD/bench/firstpicture" "${RUNS:-9}" "$name - zplay" -- "$ZPLAY" "$FILE" 
  echo "# ffplay"
  "$BUILD/bench/firstpicture" "${RUNS:-9}" "$name" -- ffplay -v error -loop 0 "$FILE" 
  if command -v mpv >/dev/null; then
    echo "# mpv"
    "$BUILD/bench/firstpicture" "${RUNS:-9}" "$name" -- mpv --really-quiet --loop "$FILE" 
  fi
}

busy() {
  local pids=()
  for i in $(seq "$(nproc)"); do (while :; do :; done) & pids+=($!); done
  echo "## with $(nproc) busy loops"
  first
  kill "${pids[@]}"
}

for s in $SECTIONS; do "$s"; echo; done
