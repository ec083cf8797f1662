#!/bin/sh
# Our GIF beside ffmpeg's, in one run:
#   bench/scripts/export_vs_ffmpeg.sh BUILD [FILE...]
# For each file (default: the bundled ones and the samples that play):
# `zplay --timing frames --export OUT.gif FILE` (timed by frames, as
# ffmpeg's is) and `ffmpeg -i FILE OUT.gif`, their sizes, and the time each
# takes to write its file (hyperfine, mean of 10 runs after 2 warm-ups; a
# median of 5 `date` pairs without it).  Not run by CI.
set -eu
build=$1
shift
if [ $# -eq 0 ]; then
  samples=$(dirname "$0")/../../../shared/samples
  set -- "$build/share/crusher.flc" "$build/share/tower400.flc" "$build/share/bounce.fli"
  for f in a.fli test2.fli fli-engines.fli APACHE.FLI; do [ -f "$samples/$f" ] && set -- "$@" "$samples/$f"; done
fi
scratch=$(mktemp -d /tmp/zexport-bench-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
zplay=$build/bin/zplay

# mean_ms COMMAND...: the command's mean wall time in ms.
mean_ms() {
  if command -v hyperfine >/dev/null; then
    hyperfine -N -w 2 -r 10 --export-json "$scratch/h.json" "$*" >/dev/null 2>&1
    python3 -c 'import json,sys; print("%.1f" % (json.load(open(sys.argv[1]))["results"][0]["mean"] * 1000))' "$scratch/h.json"
  else
    for i in 1 2 3 4 5; do
      a=$(date +%s%N); "$@" >/dev/null 2>&1; b=$(date +%s%N); echo $(((b - a) / 1000))
    done | sort -n | sed -n 3p | awk '{ printf "%.1f\n", $1 / 1000 }'
  fi
}

echo "| file | frames | ours bytes | ffmpeg bytes | ours / ffmpeg | ours ms | ffmpeg ms |"
echo "|---|---|---|---|---|---|---|"
for f in "$@"; do
  n=$(basename "$f")
  "$zplay" --overwrite --timing frames --export "$scratch/ours.gif" "$f" >"$scratch/note"
  ffmpeg -nostdin -v error -y -i "$f" "$scratch/ffmpeg.gif"
  ours=$(stat -c %s "$scratch/ours.gif")
  theirs=$(stat -c %s "$scratch/ffmpeg.gif")
  frames=$(sed -n 's/.*: \([0-9]*\) frames.*/\1/p' "$scratch/note")
  tz=$(mean_ms "$zplay" --overwrite --timing frames --export "$scratch/ours.gif" "$f")
  tf=$(mean_ms ffmpeg -nostdin -v error -y -i "$f" "$scratch/ffmpeg.gif")
  ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f", a / b }')
  echo "| $n | $frames | $ours | $theirs | $ratio | $tz | $tf |"
  [ "$ours" -le "$theirs" ] || echo "  ^ larger than ffmpeg's" >&2
done
