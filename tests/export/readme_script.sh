#!/bin/sh
# The README's Python script (the python block after "<!-- convert.py -->"),
# run as a user runs it:
#   readme_script.sh BUILD_DIR SOURCE_DIR PYTHON build|installed
# build:     with PYTHONPATH=BUILD_DIR/python, the build tree's libraries.
# installed: cmake --install into a scratch prefix, moved elsewhere, with
#            PYTHONPATH at the prefix's module directory.
# It must write an animated GIF and print as many pictures as zplay captures,
# and the time the picture stream gives.
set -eu
build=$1 src=$2 python=$3 mode=$4
scratch=$(mktemp -d /tmp/zreadme-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "$*" >&2
  [ -s "$scratch/err" ] && sed 's/^/  | /' "$scratch/err" >&2
  exit 1
}
awk '/<!-- convert.py -->/ { found = 1; next } found && /^```python/ { on = 1; next } on && /^```/ { exit } on' \
  "$src/README.md" >"$scratch/convert.py"
[ -s "$scratch/convert.py" ] || fail "README.md has no python block after <!-- convert.py -->"
lines=$(wc -l <"$scratch/convert.py")
[ "$lines" -le 10 ] || fail "the README's script has $lines lines"

flic=$build/share/crusher.flc
case $mode in
build) pythonpath=$build/python ;;
installed)
  cmake --install "$build" --prefix "$scratch/first" >/dev/null
  mv "$scratch/first" "$scratch/prefix"
  pythonpath=$(dirname "$(find "$scratch/prefix" -path '*/zindelo/__init__.py')")
  pythonpath=${pythonpath%/zindelo}
  [ -d "$pythonpath" ] || fail "no zindelo module in the installed prefix"
  flic=$scratch/prefix/share/zindelo/crusher.flc
  ;;
*) fail "no mode $mode" ;;
esac

out=$(cd "$scratch" && env PYTHONPATH="$pythonpath" VPC_DISPLAY=none VPC_CLOCK=simulated VPC_KEYS=none \
  "$python" convert.py "$flic" crusher.gif 2>"$scratch/err") || fail "the README's script failed (status $?)"
[ "$(head -c 6 "$scratch/crusher.gif")" = GIF89a ] || fail "the script wrote no GIF"
# As many pictures as the capture of the same playback holds.
"$build/bin/zplay" --frames-to "$scratch/caps" "$flic" >/dev/null 2>"$scratch/err" || fail "zplay --frames-to failed"
pictures=$(ls "$scratch/caps" | wc -l)
case $out in
"crusher.gif: $pictures pictures, 5.039 s") ;;
*) fail "the script said '$out'; wanted 'crusher.gif: $pictures pictures, 5.039 s'" ;;
esac
echo "$mode: $out"
