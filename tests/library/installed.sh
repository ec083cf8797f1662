#!/bin/sh
# Installs the build into a scratch prefix, moves the prefix elsewhere (an
# installed tree must not depend on where it was first put), and uses it as a
# host's developer does:
#   installed.sh BUILD_DIR SOURCE_DIR CASE [CFLAGS...]
# CASE pkgconfig: a C program built with pkg-config's flags.
#      cmake:     find_package with versions that must and must not match, and
#                 the C++ example built through the package.
#      c:         the README's C host (examples/c/host.c), built with pkg-config.
#      python:    the Python ctypes host.
# Every example plays a bundled animation until the key on its standard input.
set -eu
build=$1 src=$2 case=$3
shift 3
scratch=$(mktemp -d /tmp/zinstall-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
cmake --install "$build" --prefix "$scratch/first" >/dev/null
mv "$scratch/first" "$scratch/prefix"
prefix=$scratch/prefix
flic=$prefix/share/zindelo/bounce.fli
test -f "$flic"
version=$(sed -n 's/^#define ZINDELO_VERSION "\(.*\)"$/\1/p' "$prefix/include/zindelo.h")
major=${version%%.*}
test -n "$version"
pc=$(find "$prefix" -name zindelo.pc)
test -n "$pc"
export PKG_CONFIG_PATH="${pc%/*}"
libdir=$(pkg-config --variable=libdir zindelo)
# The soname's link is there for the loader.
test -e "$libdir/libzindelo.so.$major"

fail() {
  echo "$*" >&2
  for f in "$scratch/out" "$scratch/err"; do [ -s "$f" ] && sed 's/^/  | /' "$f" >&2; done
  exit 1
}

# play HOST...: runs the host on the bundled animation with one key on its
# standard input, nothing shown, the clock simulated; 0 when the key ended it.
play() {
  printf q | env VPC_DISPLAY=none VPC_CLOCK=simulated VPC_KEYS=stdin "$@" "$flic" >"$scratch/out" 2>"$scratch/err" ||
    fail "$* did not end on the key (status $?)"
  # A missing file is the library's result 5 with its message.
  st=0
  env VPC_DISPLAY=none VPC_CLOCK=simulated VPC_KEYS=none "$@" "$scratch/none.flc" </dev/null >/dev/null 2>"$scratch/err" || st=$?
  [ "$st" = 5 ] && grep -q "Flicfile not found" "$scratch/err" || fail "$* on a missing file: status $st"
}

case $case in
pkgconfig)
  cc "$@" -o "$scratch/use" "$src/tests/library/installed_use.c" $(pkg-config --cflags --libs zindelo) \
    -Wl,-rpath,"$libdir"
  out=$(VPC_DISPLAY=none "$scratch/use")
  [ "$out" = "Not enough memory|0|1" ] || fail "installed library said: $out"
  [ "$(pkg-config --modversion zindelo)" = "$version" ] || fail "zindelo.pc has version $(pkg-config --modversion zindelo)"
  ;;
cmake)
  # Which requests the package accepts: the same major version, no newer minor.
  mkdir "$scratch/want"
  cat >"$scratch/want/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.16)
project(want NONE)
find_package(Zindelo ${WANT} CONFIG QUIET)
if(Zindelo_FOUND AND TARGET Zindelo::zindelo)
  message(STATUS "found=TRUE dir=${Zindelo_DIR}")
else()
  message(STATUS "found=FALSE dir=")
endif()
EOF
  for w in "1.0:TRUE" "$version:TRUE" ":TRUE" "$((major + 1)).0:FALSE" "$major.999:FALSE" "0.9:FALSE"; do
    want=${w%:*} expect=${w##*:}
    rm -rf "$scratch/want/b"
    cmake -S "$scratch/want" -B "$scratch/want/b" -DCMAKE_PREFIX_PATH="$prefix" -DWANT="$want" >"$scratch/out" 2>&1 ||
      fail "configuring with find_package(Zindelo $want) failed"
    found=$(sed -n 's/^-- found=\([A-Z]*\) .*/\1/p' "$scratch/out")
    [ "$found" = "$expect" ] || fail "find_package(Zindelo $want) found: $found, wanted $expect"
    [ "$expect" = FALSE ] || grep -q "dir=$prefix/" "$scratch/out" || fail "find_package(Zindelo $want) took another copy"
  done
  cmake -S "$src/examples/cpp" -B "$scratch/cpp" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_FLAGS="$*" -DCMAKE_EXE_LINKER_FLAGS="$*" >"$scratch/out" 2>&1 || fail "configuring examples/cpp failed"
  cmake --build "$scratch/cpp" >"$scratch/out" 2>&1 || fail "building examples/cpp failed"
  readelf -d "$scratch/cpp/play" | grep -q "NEEDED.*\[libzindelo.so.$major\]" || fail "examples/cpp is not linked to libzindelo.so.$major"
  play "$scratch/cpp/play"
  grep -qx "Zindelo $version" "$scratch/out" || fail "examples/cpp did not print the version $version"
  grep -q "frames; any key ends" "$scratch/out" || fail "examples/cpp did not play"
  ;;
c)
  # The host shown in the README is the one built here, to the byte.
  awk '/^```c$/ { on = 1; next } /^```$/ { on = 0 } on' "$src/README.md" >"$scratch/readme.c"
  cmp -s "$scratch/readme.c" "$src/examples/c/host.c" ||
    { diff "$scratch/readme.c" "$src/examples/c/host.c" >&2; fail "the README's C host differs from examples/c/host.c"; }
  cc "$@" -Wall -Wextra -Werror -o "$scratch/host" "$src/examples/c/host.c" $(pkg-config --cflags --libs zindelo) \
    -Wl,-rpath,"$libdir"
  play "$scratch/host"
  ;;
python)
  command -v python3 >/dev/null || fail "python3 is not installed (Debian package python3)"
  if [ $# -gt 0 ]; then
    # A sanitizer build's library needs the sanitizer's run time loaded first,
    # and the C++ run time beside it: the sanitizer finds the exception
    # machinery it wraps (a quit key unwinds to ZINDELO) only when that is
    # loaded at its start, and the interpreter itself is no C++ program.  The
    # interpreter's own blocks are not ours to account for.
    export LD_PRELOAD="$(cc -print-file-name=libasan.so) $(cc -print-file-name=libstdc++.so.6)" \
      ASAN_OPTIONS=detect_leaks=0
  fi
  play python3 "$src/examples/python/play.py" --library "$libdir/libzindelo.so.$major"
  grep -q "frames; any key ends" "$scratch/out" || fail "examples/python did not play"
  ;;
*)
  fail "no case $case"
  ;;
esac
