#!/bin/sh
# Our exports beside every peer, in one run:
#   bench/scripts/export_peers.sh BUILD [FILE...]
# For each file (default: the bundled ones and the samples that play), the
# bytes of
#   ours GIF      zplay --timing frames --export OUT.gif FILE
#   gifsicle -O3  gifsicle -O3 OUT.gif (our own GIF, optimised)
#   ffmpeg GIF    ffmpeg -i FILE OUT.gif
#   ffmpeg 2-pass ffmpeg -i FILE -vf "split[a][b];[a]palettegen=stats_mode=diff[p];[b][p]paletteuse=diff_mode=rectangle" OUT.gif
#   ours WebP     zplay --timing frames --export OUT.webp FILE
#   gif2webp      gif2webp -m 6 -q 100 -min_size OUT.gif (our own GIF)
#   ffmpeg WebP   ffmpeg -i FILE -c:v libwebp_anim -lossless 1 OUT.webp
# then the time of ours against ffmpeg's for each format: RUNS (default 7)
# pairs run in turn, the whole process each, the median of each side and of
# the pairs' ratios.  Needs gifsicle and webp (Debian packages) and ffmpeg.
# Not run by CI.
set -eu
build=$1
shift
if [ $# -eq 0 ]; then
  samples=$(dirname "$0")/../../../shared/samples
  set -- "$build/share/crusher.flc" "$build/share/tower400.flc" "$build/share/bounce.fli"
  for f in a.fli test2.fli fli-engines.fli APACHE.FLI malev2.fli 2422.FLC COPY.FLC num3.fli test.fli Settler_Default.flc; do
    [ -f "$samples/$f" ] && set -- "$@" "$samples/$f"
  done
fi
runs=${RUNS:-7}
scratch=$(mktemp -d /tmp/zexport-peers-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
zplay=$build/bin/zplay
two_pass="split[a][b];[a]palettegen=stats_mode=diff[p];[b][p]paletteuse=diff_mode=rectangle"

ms() {
  a=$(date +%s%N)
  "$@" >/dev/null 2>&1
  b=$(date +%s%N)
  echo $(((b - a) / 1000))
}

# pair A_COMMAND -- B_COMMAND: "A_ms B_ms A/B", medians over the runs.
pair() {
  a_cmd=$1
  b_cmd=$2
  for i in $(seq "$runs"); do
    a=$(eval ms "$a_cmd")
    b=$(eval ms "$b_cmd")
    echo "$a $b"
  done | awk '{ a[NR] = $1; b[NR] = $2; r[NR] = $1 / $2 }
    function med(v, n,   i, j, t) {
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
      return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    }
    END { printf "%.1f %.1f %.2f\n", med(a, NR) / 1000, med(b, NR) / 1000, med(r, NR) }'
}

size() { stat -c %s "$1"; }

echo "| file | ours GIF | gifsicle -O3 | ffmpeg GIF | ffmpeg 2-pass GIF | ours WebP | gif2webp -min_size | ffmpeg WebP |"
echo "|---|---|---|---|---|---|---|---|"
for f in "$@"; do
  n=$(basename "$f")
  "$zplay" --overwrite --timing frames --export "$scratch/ours.gif" "$f" >/dev/null
  "$zplay" --overwrite --timing frames --export "$scratch/ours.webp" "$f" >/dev/null
  gifsicle -O3 "$scratch/ours.gif" -o "$scratch/o3.gif" 2>/dev/null
  ffmpeg -nostdin -v error -y -i "$f" "$scratch/ff.gif"
  ffmpeg -nostdin -v error -y -i "$f" -vf "$two_pass" "$scratch/ff2.gif"
  gif2webp -quiet -m 6 -q 100 -min_size "$scratch/ours.gif" -o "$scratch/g2w.webp"
  ffmpeg -nostdin -v error -y -i "$f" -c:v libwebp_anim -lossless 1 "$scratch/ff.webp"
  echo "| $n | $(size "$scratch/ours.gif") | $(size "$scratch/o3.gif") | $(size "$scratch/ff.gif") |" \
    "$(size "$scratch/ff2.gif") | $(size "$scratch/ours.webp") | $(size "$scratch/g2w.webp") |" \
    "$(size "$scratch/ff.webp") |"
done
echo
echo "| file | ours GIF ms | ffmpeg GIF ms | ratio | ours WebP ms | ffmpeg WebP ms | ratio |"
echo "|---|---|---|---|---|---|---|"
for f in "$@"; do
  n=$(basename "$f")
  g=$(pair "'$zplay' --overwrite --timing frames --export '$scratch/t.gif' '$f'" \
    "ffmpeg -nostdin -v error -y -i '$f' '$scratch/t2.gif'")
  w=$(pair "'$zplay' --overwrite --timing frames --export '$scratch/t.webp' '$f'" \
    "ffmpeg -nostdin -v error -y -i '$f' -c:v libwebp_anim -lossless 1 '$scratch/t2.webp'")
  echo "$n $g $w" | awk '{ printf "| %s | %s | %s | %s | %s | %s | %s |\n", $1, $2, $3, $4, $5, $6, $7 }'
done
