#!/bin/sh
# Installs the build into a scratch prefix, builds a C program against it with
# pkg-config, and runs it.   installed.sh BUILD_DIR SOURCE_FILE [CFLAGS...]
set -eu
build=$1 src=$2
shift 2
prefix=$(mktemp -d /tmp/zinstall-XXXXXX)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
pc=$(find "$prefix" -name zindelo.pc)
test -n "$pc"
libdir=$(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --variable=libdir zindelo)
# The soname's link is there for the loader.
test -e "$libdir/libzindelo.so.1"
cc "$@" -o "$prefix/use" "$src" $(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --cflags --libs zindelo) \
  -Wl,-rpath,"$libdir"
out=$(VPC_DISPLAY=none "$prefix/use")
if [ "$out" != "Not enough memory|0|1" ]; then
  echo "installed library said: $out" >&2
  exit 1
fi
