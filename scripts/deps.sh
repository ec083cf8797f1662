#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those missing; quiet
# when nothing is missing.
set -euo pipefail
pkgs=(g++ clang libclang-rt-14-dev cmake ninja-build pkg-config
      libsdl2-dev libpng-dev libgtest-dev libgmock-dev libbenchmark-dev
      ffmpeg xvfb xauth openbox tmux valgrind
      libgif-dev libwebp-dev python3 python3-pil groff-base dpkg-dev file
      emscripten chromium nodejs)
# openbox: the window tests' desktop; libgif-dev, libwebp-dev: the
# exporter; python3: the ctypes example and the Python module; python3-pil:
# the exports' independent reader in tests;
# groff-base: the manual page's check; dpkg-dev and file: the Debian package
# (dpkg-shlibdeps, CPack's look at binaries); emscripten, chromium and
# nodejs: the web build and its tests.
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# npm: Debian's own package, unless the node installed brings one.
command -v npm >/dev/null || missing+=(npm)
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}" >&2
sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
