#!/usr/bin/env bash
# deps.sh WHAT...: installs the Debian packages that WHAT needs, only those
# missing, and says in one line what it installs and why; nothing is printed
# when nothing is missing.  WHAT is one or more of
#   play     build and play with zplay (scripts/play.sh)
#   web      build and serve the web page (scripts/web.sh)
#   package  make the Debian package (scripts/package.sh)
#   test     build and run every test (scripts/test.sh): all of the above too
set -euo pipefail

# A compiler, CMake and Ninja; SDL2 (the window), libpng (captures),
# giflib and libwebp (the exporter, which the configuration requires).
play=(g++ cmake ninja-build pkg-config libsdl2-dev libpng-dev libgif-dev libwebp-dev)
# The page is compiled with emscripten (which brings node), its scripts
# minified by esbuild, and served with Python's http.server (with zopfli and
# brotli: its files precompressed beside them);
# its bundled animations are drawn by the native build,
# so the play list comes too.
web=("${play[@]}" emscripten esbuild python3 zopfli brotli)
# CPack's look at the binaries (file) and dpkg-shlibdeps (dpkg-dev).
package=("${play[@]}" dpkg-dev file)
# clang and its run time: the sanitizer build; the test and benchmark
# libraries; ffmpeg and Pillow: independent readers of our pictures;
# xvfb, xauth, openbox, tmux: the window and terminal tests' display, desktop
# and terminal; xdotool: the other program that kills or destroys a window
# in the window tests; valgrind; groff-base: the manual page's check; chromium and
# npm: the page's tests; desktop-file-utils, shared-mime-info, xdg-utils,
# libglib2.0-bin and lintian: the installed package's desktop files, file
# type and thumbnails, and its review; python3-venv, python3-setuptools and
# python3-wheel: the Python module installed with pip, offline;
# python3-numpy: its arrays; x11-utils: window titles read back;
# clang-format: the check that every C and C++ file is formatted.
test=("${web[@]}" "${package[@]}" clang libclang-rt-14-dev
      libgtest-dev libgmock-dev libbenchmark-dev ffmpeg python3-pil
      xvfb xauth openbox xdotool tmux valgrind groff-base chromium nodejs
      desktop-file-utils shared-mime-info xdg-utils libglib2.0-bin lintian
      python3-venv python3-setuptools python3-wheel python3-numpy x11-utils
      clang-format)

declare -A why=(
  [play]="to build and play with zplay"
  [web]="to build and serve the web page"
  [package]="to make the Debian package"
  [test]="to build and run every test"
)
[ $# -gt 0 ] || { echo "usage: $0 play|web|package|test..." >&2; exit 2; }
wanted=() reasons=()
for what in "$@"; do
  case $what in
    play) wanted+=("${play[@]}") ;;
    web) wanted+=("${web[@]}") ;;
    package) wanted+=("${package[@]}") ;;
    test) wanted+=("${test[@]}") ;;
    *) echo "$0: no list \"$what\" (play, web, package or test)" >&2; exit 2 ;;
  esac
  reasons+=("${why[$what]}")
done

missing=()
for p in $(printf '%s\n' "${wanted[@]}" | sort -u); do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# npm, for the page's tests: Debian's own package, unless the node installed
# brings one.
case " $* " in *" test "*) command -v npm >/dev/null || missing+=(npm) ;; esac
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing ${missing[*]} ($(IFS=';'; echo "${reasons[*]}" | sed 's/;/; /g'))" >&2
sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
