#!/bin/sh
# pip install from the source tree, into a venv, offline: the tree's python/
# (with the top CMakeLists.txt its version comes from) copied aside as a
# clone holds it, installed with no index and no build isolation (Debian's
# setuptools and wheel, seen through --system-site-packages), then imported
# from outside the tree: the version, the type marker, and pictures from the
# build's library (ZINDELO_LIBDIR), the Pillow plugin included; without a
# library to find, a clear error, not a crash.
#   pip_test.sh PYTHON     (Z_BUILD, Z_SOURCE, Z_VERSION in the environment)
set -eu
python=$1
t=$(mktemp -d /tmp/zpip-XXXXXX)
trap 'rm -rf "$t"' EXIT
fail() {
  echo "FAIL: $*" >&2
  [ -s "$t/log" ] && sed 's/^/  | /' "$t/log" >&2
  exit 1
}
"$python" -c 'import ensurepip, setuptools, wheel' 2>/dev/null ||
  { echo "skipped: no ensurepip, setuptools or wheel (Debian packages python3-venv, python3-setuptools, python3-wheel)"; exit 77; }
mkdir -p "$t/tree"
cp -r "$Z_SOURCE/python" "$t/tree/python"
cp "$Z_SOURCE/CMakeLists.txt" "$t/tree/"
rm -rf "$t/tree/python/build" "$t/tree/python/"*.egg-info
"$python" -m venv --system-site-packages "$t/venv" >"$t/log" 2>&1 || fail "python -m venv"
PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1 "$t/venv/bin/python" -m pip install --no-build-isolation \
  "$t/tree/python" >"$t/log" 2>&1 || fail "pip install --no-build-isolation $t/tree/python"
cd "$t"
env -u PYTHONPATH ZINDELO_LIBDIR="$Z_BUILD/lib" "$t/venv/bin/python" - "$Z_BUILD/share/bounce.fli" "$Z_VERSION" >"$t/log" 2>&1 <<'PY' || fail "the installed module"
import os, sys
import zindelo
flic, version = sys.argv[1:]
assert zindelo.__file__.startswith(sys.prefix), "imported from %s, not the venv" % zindelo.__file__
assert zindelo.__version__ == version, (zindelo.__version__, version)
assert os.path.isfile(os.path.join(os.path.dirname(zindelo.__file__), "py.typed")), "no py.typed"
pics = list(zindelo.pictures(flic))
assert len(pics) > 1 and pics[0].width == 320, pics[:1]
import zindelo.pillow
from PIL import Image
with Image.open(flic) as im:
    assert im.format == zindelo.pillow.FORMAT and im.n_frames >= 1
print("ok", len(pics))
PY
grep -q '^ok ' "$t/log" || fail "the installed module said nothing"
# No library where it looks: zindelo.Error naming what it looked for.
env -u PYTHONPATH ZINDELO_LIBDIR="$t/nothing" LD_LIBRARY_PATH= "$t/venv/bin/python" - "$Z_BUILD/share/bounce.fli" >"$t/log" 2>&1 <<'PY' || fail "without a library"
import sys, zindelo
try:
    list(zindelo.pictures(sys.argv[1]))
except zindelo.Error as e:
    assert "libzindelo.so.1" in str(e), str(e)
    print("refused")
PY
grep -qx refused "$t/log" || [ -e /usr/lib/libzindelo.so.1 ] || [ -e /usr/lib/x86_64-linux-gnu/libzindelo.so.1 ] ||
  fail "without a library the module did not say so"
echo "ok: pip install from the tree into a venv, offline"
