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
# and the smallest peer of each format beside ours; then the time of ours
# against ffmpeg's for each format (`ffmpeg -i FILE OUT.gif`, and its
# lossless WebP above): RUNS (default 7) pairs run in turn after one
# warm-up pair, the whole process each, the median wall time of each side
# and the medians of the pairs' ratios (ours / ffmpeg) of wall and of CPU
# (user + system) time.  Needs gifsicle, webp
# (Debian packages) and ffmpeg.  Not run by CI.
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

# timed COMMAND...: "wall cpu" in seconds (the process and its children,
# as the kernel counts them), the command's output dropped.
timed() {
  python3 -c 'import resource, subprocess, sys, time
t = time.perf_counter()
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
w = time.perf_counter() - t
u = resource.getrusage(resource.RUSAGE_CHILDREN)
print("%.4f %.4f" % (w, u.ru_utime + u.ru_stime))' "$@"
}

# pair A_COMMAND B_COMMAND: "A_ms B_ms wall_ratio cpu_ratio", medians.
pair() {
  eval "timed $1" >/dev/null
  eval "timed $2" >/dev/null
  for i in $(seq "$runs"); do
    a=$(eval "timed $1")
    b=$(eval "timed $2")
    echo "$a $b"
  done | awk '{ a[NR] = $1; b[NR] = $3; w[NR] = $1 / $3; c[NR] = $2 / $4 }
    function med(v, n,   i, j, t) {
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
      return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    }
    END { printf "%.0f %.0f %.2f %.2f\n", med(a, NR) * 1000, med(b, NR) * 1000, med(w, NR), med(c, NR) }'
}

size() { stat -c %s "$1"; }
least() { printf '%s\n' "$@" | sort -n | head -1; }

echo "| file | ours GIF | gifsicle -O3 | ffmpeg GIF | ffmpeg 2-pass GIF | ours / smallest | ours WebP | gif2webp -min_size | ffmpeg WebP | ours / smallest |"
echo "|---|---|---|---|---|---|---|---|---|---|"
for f in "$@"; do
  n=$(basename "$f")
  "$zplay" --overwrite --timing frames --export "$scratch/ours.gif" "$f" >/dev/null 2>&1
  "$zplay" --overwrite --timing frames --export "$scratch/ours.webp" "$f" >/dev/null 2>&1
  gifsicle -O3 "$scratch/ours.gif" -o "$scratch/o3.gif" 2>/dev/null
  ffmpeg -nostdin -v error -y -i "$f" "$scratch/ff.gif"
  ffmpeg -nostdin -v error -y -i "$f" -vf "$two_pass" "$scratch/ff2.gif"
  gif2webp -quiet -m 6 -q 100 -min_size "$scratch/ours.gif" -o "$scratch/g2w.webp"
  ffmpeg -nostdin -v error -y -i "$f" -c:v libwebp_anim -lossless 1 "$scratch/ff.webp"
  g=$(size "$scratch/ours.gif") g1=$(size "$scratch/o3.gif") g2=$(size "$scratch/ff.gif") g3=$(size "$scratch/ff2.gif")
  w=$(size "$scratch/ours.webp") w1=$(size "$scratch/g2w.webp") w2=$(size "$scratch/ff.webp")
  gl=$(least "$g1" "$g2" "$g3")
  wl=$(least "$w1" "$w2")
  echo "$n $g $g1 $g2 $g3 $gl $w $w1 $w2 $wl" | awk '{ printf "| %s | %s | %s | %s | %s | %.4f | %s | %s | %s | %.4f |\n",
    $1, $2, $3, $4, $5, $2 / $6, $7, $8, $9, $7 / $10 }'
done
echo
echo "| file | ours GIF ms | ffmpeg GIF ms | wall ratio | CPU ratio | ours WebP ms | ffmpeg WebP ms | wall ratio | CPU ratio |"
echo "|---|---|---|---|---|---|---|---|---|"
for f in "$@"; do
  n=$(basename "$f")
  g=$(pair "'$zplay' --overwrite --timing frames --export '$scratch/t.gif' '$f'" \
    "ffmpeg -nostdin -v error -y -i '$f' '$scratch/t2.gif'")
  w=$(pair "'$zplay' --overwrite --timing frames --export '$scratch/t.webp' '$f'" \
    "ffmpeg -nostdin -v error -y -i '$f' -c:v libwebp_anim -lossless 1 '$scratch/t2.webp'")
  echo "$n $g $w" | awk '{ printf "| %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", $1, $2, $3, $4, $5, $6, $7, $8, $9 }'
done
