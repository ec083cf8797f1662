#!/bin/sh
# The Debian package, as a user gets it:
#   deb.sh build BUILD_DIR VERSION LIBDIR SOURCE_DIR
#     makes it with CPack into BUILD_DIR/package, checks its name, control
#     fields and file list, what lintian says of it (no error, and no warning
#     that cmake/package.cmake does not name), and plays an animation from
#     its unpacked tree.
#   deb.sh system BUILD_DIR VERSION SOURCE_DIR
#     installs it into this system with apt, uses what it installed the way a
#     user does (from PATH, no LD_LIBRARY_PATH; the desktop's file type,
#     default application and thumbnailer), removes it, and checks that
#     nothing it installed is left.  Only as root on a system with apt and
#     dpkg, and only when zindelo is not installed already (skipped, 77,
#     otherwise); however it ends, it does not leave the package installed.
set -eu
mode=$1 build=$2 version=$3
deb=$build/package/zindelo_${version}_amd64.deb
scratch=$(mktemp -d /tmp/zdeb-XXXXXX)
cleanup() { rm -rf "$scratch"; }
trap cleanup EXIT

fail() {
  echo "$*" >&2
  for f in "$scratch/out" "$scratch/err"; do [ -s "$f" ] && sed 's/^/  | /' "$f" >&2; done
  exit 1
}
skip() {
  echo "skipped: $*"
  exit 77
}

# The player run as a person runs it: a plain environment, nothing shown,
# the clock simulated, one pass.
zplay_plays() {
  env -i PATH=/usr/bin:/bin HOME=/tmp "$@" --display none --simulated-time --passes 1 "$flic" \
    >"$scratch/out" 2>"$scratch/err" || fail "$* did not play $flic (status $?)"
}

if [ "$mode" = build ]; then
  libdir=$4
  command -v dpkg-shlibdeps >/dev/null || skip "dpkg-shlibdeps is not installed (Debian package dpkg-dev)"
  rm -rf "$build/package"
  (cd "$build" && cpack -G DEB -B "$build/package") >"$scratch/out" 2>&1 || fail "cpack -G DEB failed"
  test -f "$deb" || fail "cpack made no $deb: $(ls "$build/package")"

  field() { dpkg-deb -f "$deb" "$1"; }
  [ "$(field Package)" = zindelo ] || fail "Package: $(field Package)"
  [ "$(field Version)" = "$version" ] || fail "Version: $(field Version), wanted $version"
  [ "$(field Architecture)" = amd64 ] || fail "Architecture: $(field Architecture)"
  # From dpkg-shlibdeps: the libraries the binaries need, with versions.
  depends=$(field Depends)
  for d in 'libc6 (>= ' 'libpng16-16 (>= ' 'libsdl2-2.0-0 (>= ' 'libstdc++6 (>= '; do
    case $depends in *"$d"*) ;; *) fail "Depends lacks $d...: $depends" ;; esac
  done

  # The file list: every path one of these, and each named one there.  Only
  # libzindelo stands among the system's libraries; the machine and its
  # window module, names any package could use, are in a directory of the
  # library's own.
  dpkg-deb -c "$deb" | awk '{ p = $6; for (i = 7; i <= NF; i++) p = p " " $i; print p }' >"$scratch/list"
  l=./usr/$libdir
  major=${version%%.*}
  while read -r entry; do
    case $entry in
      ./usr/ | ./usr/bin/ | ./usr/bin/zplay | ./usr/include/ | ./usr/include/*.h) ;;
      ./usr/lib/ | "$l/" | "$l/libzindelo.so"* | "$l/libzindelo_export.so"* | "$l/zindelo/" | "$l/zindelo/libvpc.so.$major"* | "$l/zindelo/libvpc_window.so") ;;
      ./usr/lib/python3/ | ./usr/lib/python3/dist-packages/ | ./usr/lib/python3/dist-packages/zindelo/ | ./usr/lib/python3/dist-packages/zindelo/*.py | ./usr/lib/python3/dist-packages/zindelo/py.typed) ;;
      "$l/pkgconfig/" | "$l/pkgconfig/zindelo.pc" | "$l/cmake/" | "$l/cmake/Zindelo/" | "$l/cmake/Zindelo/"*.cmake) ;;
      ./usr/share/ | ./usr/share/man/ | ./usr/share/man/man1/ | ./usr/share/man/man1/zplay.1.gz) ;;
      ./usr/share/zindelo/ | ./usr/share/zindelo/*.flc | ./usr/share/zindelo/*.fli) ;;
      ./usr/share/doc/ | ./usr/share/doc/zindelo/ | ./usr/share/doc/zindelo/copyright | ./usr/share/doc/zindelo/changelog.gz) ;;
      ./usr/share/applications/ | ./usr/share/applications/zplay.desktop) ;;
      ./usr/share/mime/ | ./usr/share/mime/packages/ | ./usr/share/mime/packages/zindelo.xml) ;;
      ./usr/share/thumbnailers/ | ./usr/share/thumbnailers/zindelo.thumbnailer) ;;
      ./usr/share/icons/ | ./usr/share/icons/hicolor/ | ./usr/share/icons/hicolor/*/ | ./usr/share/icons/hicolor/*/apps/) ;;
      ./usr/share/icons/hicolor/[0-9]*x[0-9]*/apps/zindelo.png | ./usr/share/icons/hicolor/scalable/apps/zindelo.svg) ;;
      *) fail "unexpected in the package: $entry" ;;
    esac
  done <"$scratch/list"
  for want in ./usr/bin/zplay ./usr/include/zindelo.h \
    "$l/libzindelo.so.$version" "$l/libzindelo.so.$major -> libzindelo.so.$version" "$l/libzindelo.so -> libzindelo.so.$major" \
    "$l/zindelo/libvpc.so.$version" "$l/zindelo/libvpc.so.$major -> libvpc.so.$version" "$l/zindelo/libvpc_window.so" \
    "$l/pkgconfig/zindelo.pc" "$l/cmake/Zindelo/ZindeloConfig.cmake" "$l/cmake/Zindelo/ZindeloConfigVersion.cmake" \
    ./usr/share/man/man1/zplay.1.gz ./usr/share/zindelo/crusher.flc ./usr/share/zindelo/tower400.flc \
    ./usr/share/zindelo/bounce.fli ./usr/share/doc/zindelo/copyright ./usr/share/doc/zindelo/changelog.gz \
    ./usr/share/applications/zplay.desktop ./usr/share/mime/packages/zindelo.xml \
    ./usr/share/thumbnailers/zindelo.thumbnailer ./usr/share/icons/hicolor/scalable/apps/zindelo.svg \
    ./usr/share/icons/hicolor/48x48/apps/zindelo.png ./usr/share/icons/hicolor/256x256/apps/zindelo.png; do
    grep -qxF "$want" "$scratch/list" || fail "the package lacks $want"
  done

  # Packages built against the libraries (the player's and the exporter)
  # depend on this one by their sonames alone: the private modules are
  # nobody else's to link.
  dpkg-deb -e "$deb" "$scratch/control"
  [ "$(cat "$scratch/control/shlibs")" = "libzindelo $major zindelo (>= $version)
libzindelo_export $major zindelo (>= $version)" ] ||
    fail "shlibs: $(cat "$scratch/control/shlibs")"
  grep -qx 'activate-noawait ldconfig' "$scratch/control/triggers" || fail "no ldconfig trigger"
  ! grep -q '^[^#]*ldconfig' "$scratch/control/postinst" "$scratch/control/postrm" || fail "a maintainer script runs ldconfig"

  # Unpacked anywhere, the player finds its library beside itself.
  dpkg-deb -x "$deb" "$scratch/tree"
  # Every library the binaries need from outside the package comes from a
  # package that Depends names: a system with just those runs them.
  needed=$(find "$scratch/tree" -type f \( -name '*.so*' -o -path '*/bin/*' \) -exec readelf -d {} + |
    sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort -u)
  [ -n "$needed" ] || fail "readelf found no NEEDED entries in the package's binaries"
  for n in $needed; do
    [ -e "$scratch/tree/usr/$libdir/$n" ] || [ -e "$scratch/tree/usr/$libdir/zindelo/$n" ] && continue
    owners=$(dpkg-query -S "*/$n" 2>/dev/null | sed -n "s|^\(.*\): .*/$n\$|\1|p" | tr ',' '\n' | sed 's/^ *//; s/:.*//' | sort -u)
    [ -n "$owners" ] || fail "no installed package holds $n, which the package's binaries need"
    ok=
    for o in $owners; do case ", $depends" in *", $o "* | *", $o,"* | *", $o") ok=1 ;; esac; done
    [ -n "$ok" ] || fail "$n comes from $owners, which Depends does not name: $depends"
  done
  flic=$scratch/tree/usr/share/zindelo/bounce.fli
  zplay_plays "$scratch/tree/usr/bin/zplay"
  out=$(env -i "$scratch/tree/usr/bin/zplay" --version 2>&1) || fail "zplay --version: $out"
  case $out in *" $version"*) ;; *) fail "zplay --version: $out, wanted $version" ;; esac

  # lintian: no error, and every warning one that cmake/package.cmake names
  # with its reason.
  src=$5
  if command -v lintian >/dev/null; then
    lintian -I -E --pedantic "$deb" >"$scratch/lintian" 2>"$scratch/err" || true
    ! grep -q '^E: ' "$scratch/lintian" || { cat "$scratch/lintian" >"$scratch/out"; fail "lintian finds errors"; }
    for tag in $(sed -n 's/^W: [^ ]*: \([^ ]*\).*/\1/p' "$scratch/lintian" | sort -u); do
      grep -q "^#.*$tag" "$src/cmake/package.cmake" ||
        { cat "$scratch/lintian" >"$scratch/out"; fail "lintian warns $tag, which cmake/package.cmake does not name"; }
    done
    # The changelog's version is the package's.
    [ "$(zcat "$scratch/tree/usr/share/doc/zindelo/changelog.gz" | head -n 1)" = "zindelo ($version) unstable; urgency=medium" ] ||
      fail "the changelog begins: $(zcat "$scratch/tree/usr/share/doc/zindelo/changelog.gz" | head -n 1)"
  else
    echo "no lintian: the package is not reviewed (Debian package lintian)"
  fi
  exit 0
fi

[ "$mode" = system ] || fail "no mode $mode"
src=$4
major=${version%%.*}
test -f "$deb" || skip "no $deb: package.deb made none"
[ "$(id -u)" = 0 ] || skip "installing a package needs root"
command -v apt-get >/dev/null && command -v dpkg >/dev/null || skip "no apt-get and dpkg here"
# One install at a time on this machine, whoever runs the tests.
exec 9>/tmp/zindelo-package-test.lock
flock -w 600 9 || fail "another run held /tmp/zindelo-package-test.lock for 10 minutes"

# A run killed before its own removal left this behind: take it away first.
marker=/var/tmp/zindelo-package-test.installed
installed() { dpkg-query -W -f '${Status}' zindelo 2>/dev/null | grep -q ' installed$'; }
known() { dpkg-query -W zindelo >/dev/null 2>&1; }
apt() { timeout 240 apt-get "$@" -y -q -o DPkg::Lock::Timeout=120 >"$scratch/out" 2>&1; }
if [ -f "$marker" ] && known; then apt purge zindelo || fail "could not remove the package an earlier run left"; fi
rm -f "$marker"
known && skip "zindelo is installed on this system already; not touching it"
for f in /usr/bin/zplay /usr/include/zindelo.h; do [ ! -e "$f" ] || skip "$f exists and is not from the package"; done

cleanup() {
  if [ -f "$marker" ]; then
    known && { apt purge zindelo || echo "could not remove zindelo: apt-get purge zindelo" >&2; }
    rm -f "$marker"
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

: >"$marker"
apt install --no-install-recommends "$(realpath "$deb")" || fail "apt-get install $deb failed"
installed || fail "apt-get install left zindelo not installed"
dpkg-query -L zindelo >"$scratch/files"

flic=/usr/share/zindelo/bounce.fli
out=$(env -i PATH=/usr/bin:/bin zplay --version 2>&1) || fail "zplay --version from PATH: $out"
case $out in *" $version"*) ;; *) fail "zplay --version from PATH: $out, wanted $version" ;; esac
zplay_plays zplay
# Only libzindelo among the system's libraries; the machine and its window
# module in the library's own directory.
private=$(sed -n 's|^\(/usr/lib.*/zindelo\)/libvpc_window\.so$|\1|p' "$scratch/files")
[ -n "$private" ] || fail "no zindelo/libvpc_window.so among the installed files"
grep -q "^$private/libvpc\.so\.$version\$" "$scratch/files" || fail "libvpc.so is not in $private"
! grep -E '/lib(/[^/]*)?/libvpc' "$scratch/files" | grep -v "^$private/" || fail "libvpc in a public directory"
# The window module, found beside libvpc.so in the private directory: a
# window opens on a display server (the window asked for, so zplay ends with
# 69 when it cannot show it), and zplay says nothing.
if command -v xvfb-run >/dev/null; then
  env -i PATH=/usr/bin:/bin HOME=/tmp timeout 120 xvfb-run -a env LD_DEBUG=files LD_DEBUG_OUTPUT="$scratch/ld" \
    zplay --display window --simulated-time --passes 1 "$flic" \
    >"$scratch/out" 2>"$scratch/err" || fail "zplay --display window under Xvfb: status $?"
  [ ! -s "$scratch/err" ] || fail "zplay --display window under Xvfb said something"
  cat "$scratch"/ld.* >"$scratch/ld" 2>/dev/null || true
  # The loader names each file it starts by the path it opened it at
  # (/usr/bin/../lib/...).
  loaded() { sed -n "s|.*calling init: \(/.*/$1\)\$|\1|p" "$scratch/ld" | head -n 1; }
  for m in libvpc_window.so "libvpc.so.$major"; do
    at=$(loaded "$m")
    [ -n "$at" ] || fail "the loader did not load $m from a path: $(grep -F "$m" "$scratch/ld" | head -n 3)"
    [ "$(realpath "$at")" = "$(realpath "$private/$m")" ] || fail "$m was loaded from $at, not from $private"
  done
else
  echo "no xvfb-run: the window is not tried"
fi
# The developer's side: the system's pkg-config, CMake and loader find it.
[ "$(env -u PKG_CONFIG_PATH pkg-config --modversion zindelo)" = "$version" ] || fail "pkg-config does not find zindelo $version"
printf q | env -i PATH=/usr/bin:/bin VPC_DISPLAY=none VPC_CLOCK=simulated python3 "$src/examples/python/play.py" "$flic" \
  >"$scratch/out" 2>"$scratch/err" || fail "the Python example did not find the installed library (status $?)"
# The module, found by the system's python3 with nothing set: the README's script.
awk '/<!-- convert.py -->/ { f = 1; next } f && /^```python/ { on = 1; next } on && /^```/ { exit } on' "$src/README.md" >"$scratch/convert.py"
(cd "$scratch" && env -i PATH=/usr/bin:/bin /usr/bin/python3 convert.py "$flic" bounce.gif >"$scratch/out" 2>"$scratch/err") ||
  fail "the README's Python script did not run on the installed package (status $?)"
grep -q '^bounce.gif: [0-9]* pictures, ' "$scratch/out" || fail "the README's script said: $(cat "$scratch/out")"
# python3 -m zindelo as zplay, and the Pillow plugin, from the installed module.
[ "$(env -i PATH=/usr/bin:/bin /usr/bin/python3 -m zindelo --info "$flic" 2>&1)" = "$(env -i PATH=/usr/bin:/bin zplay --info "$flic" 2>&1)" ] ||
  fail "python3 -m zindelo --info differs from zplay --info"
(cd "$scratch" && env -i PATH=/usr/bin:/bin /usr/bin/python3 -c 'import sys, zindelo.pillow; from PIL import Image; im = Image.open(sys.argv[1]); im.seek(im.n_frames - 1); print(im.format, im.mode, im.size)' "$flic" >"$scratch/out" 2>"$scratch/err") ||
  fail "the installed Pillow plugin did not open $flic"
[ "$(cat "$scratch/out")" = "ZINDELO P (320, 200)" ] || fail "the installed Pillow plugin gave: $(cat "$scratch/out")"
command -v man >/dev/null && { [ "$(man -w zplay)" = /usr/share/man/man1/zplay.1.gz ] || fail "man -w zplay: $(man -w zplay 2>&1)"; }

# The desktop, as a file manager sees it once the package's triggers have
# run (the MIME and desktop databases are the shared-mime-info and
# desktop-file-utils triggers' work): the entry validates, each FLIC type
# opens with zplay, GIO knows a FLIC by its content and not a file that
# merely starts as one, and the thumbnailer draws the file.
need() { command -v "$1" >/dev/null || fail "$1 is not installed (Debian package $2)"; }
need desktop-file-validate desktop-file-utils
need xdg-mime xdg-utils
need gio libglib2.0-bin
/usr/bin/python3 -c 'import PIL' 2>/dev/null || fail "no Pillow for python3 (Debian package python3-pil)"
mkdir -p "$scratch/home"
desk() { env -i PATH=/usr/bin:/bin HOME="$scratch/home" "$@"; }
out=$(desktop-file-validate /usr/share/applications/zplay.desktop 2>&1) && [ -z "$out" ] ||
  fail "desktop-file-validate /usr/share/applications/zplay.desktop: $out"
defaults() {
  for t in video/x-flic video/fli video/x-fli video/x-flc; do printf '%s=%s\n' "$t" "$(desk xdg-mime query default "$t" 2>&1)"; done
}
defaults >"$scratch/defaults"
[ "$(grep -c '=zplay.desktop$' "$scratch/defaults")" = 4 ] || { cp "$scratch/defaults" "$scratch/out"; fail "xdg-mime query default does not name zplay.desktop for every FLIC type"; }
type_of() { desk gio info -a standard::content-type "$1" 2>/dev/null | sed -n 's/^ *standard::content-type: //p'; }
cp /usr/share/zindelo/tower400.flc "$scratch/tower"
printf '\021\257 a note that starts as the old rule expects a FLIC to\n' >"$scratch/note"
[ "$(type_of "$scratch/tower")" = video/x-flic ] || fail "gio: a FLIC without its extension is $(type_of "$scratch/tower")"
note=$(type_of "$scratch/note")
[ -n "$note" ] && [ "$note" != video/x-flic ] || fail "gio: a text starting with 11 AF is '$note'"
run=$(sed -n 's/^Exec=//p' /usr/share/thumbnailers/zindelo.thumbnailer)
for f in tower400.flc crusher.flc; do
  cmd=$(printf '%s\n' "$run" | sed "s|%i|/usr/share/zindelo/$f|; s|%o|$scratch/$f.png|; s|%s|256|")
  desk sh -c "$cmd" >"$scratch/out" 2>"$scratch/err" || fail "the thumbnailer ($cmd) failed"
  desk zplay --timing frames --frames-to "$scratch/caps-$f" "/usr/share/zindelo/$f" >"$scratch/out" 2>"$scratch/err" ||
    fail "zplay --frames-to of $f failed"
  # 256x192 (the 4:3 box), and each pixel the colour of the first captured
  # picture in two colours under that pixel's centre.
  /usr/bin/python3 - "$scratch/$f.png" "$scratch/caps-$f" >"$scratch/out" 2>&1 <<'EOF' || fail "the thumbnail of $f is not its first picture"
import os, sys
from PIL import Image
thumb = Image.open(sys.argv[1]).convert("RGB")
caps = sorted(os.listdir(sys.argv[2]))
pic = next(p for p in (Image.open(os.path.join(sys.argv[2], c)).convert("RGB") for c in caps) if len(set(p.getdata())) > 1)
assert thumb.size == (256, 192), thumb.size
W, H = pic.size
bad = [(x, y) for y in range(192) for x in range(256)
       if thumb.getpixel((x, y)) != pic.getpixel((int((x + 0.5) * W / 256), int((y + 0.5) * H / 192)))]
assert not bad, "%d pixels differ, first at %s" % (len(bad), bad[0])
EOF
done

apt remove zindelo || fail "apt-get remove zindelo failed"
installed && fail "zindelo still installed after apt-get remove"
# What is left of what it installed: nothing but directories that other
# packages own too.
while read -r path; do
  [ -e "$path" ] || [ -L "$path" ] || continue
  if [ -d "$path" ] && [ ! -L "$path" ] && dpkg-query -S "$path" >/dev/null 2>&1; then continue; fi
  echo "left after removal: $path" >&2
  left=1
done <"$scratch/files"
[ -z "${left:-}" ] || fail "the package left files behind"
# Purged, dpkg forgets it, and so do the MIME and desktop databases.
apt purge zindelo || fail "apt-get purge zindelo failed"
known && fail "dpkg still knows zindelo after apt-get purge: $(dpkg-query -W -f '${Status}' zindelo)"
defaults >"$scratch/defaults"
! grep -q 'zplay' "$scratch/defaults" || { cp "$scratch/defaults" "$scratch/out"; fail "xdg-mime still opens FLICs with zplay after purge"; }
[ "$(type_of "$scratch/tower")" != video/x-flic ] || fail "gio still knows FLICs by content after purge: the MIME database was not updated"
rm -f "$marker"
exit 0
