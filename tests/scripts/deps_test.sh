#!/bin/sh
# What each script a user runs asks apt for, on a Debian with nothing
# installed: apt-get, dpkg-query and sudo are stubs on PATH that write down
# what they were asked, and cmake is a stub that writes down how it was
# called and stops the script there.  The scripts run from a copy of
# scripts/ alone, so nothing of the tree is built or touched.
#   deps_test.sh SOURCE_DIR
set -eu
src=$1
t=$(mktemp -d /tmp/zdeps-XXXXXX)
trap 'rm -rf "$t"' EXIT
mkdir -p "$t/tree" "$t/bin"
cp -r "$src/scripts" "$t/tree/"

cat >"$t/bin/dpkg-query" <<'EOF'
#!/bin/sh
# dpkg-query -W -f=FORMAT PACKAGE: installed when PACKAGE is in $STUB_INSTALLED.
for p; do :; done
case " ${STUB_INSTALLED:-} " in *" $p "*) printf 'install ok installed' ;; *) echo "no packages found matching $p" >&2; exit 1 ;; esac
EOF
cat >"$t/bin/apt-get" <<'EOF'
#!/bin/sh
echo "$*" >>"$STUB_LOG/apt"
EOF
cat >"$t/bin/sudo" <<'EOF'
#!/bin/sh
echo sudo >>"$STUB_LOG/apt"
exec "$@"
EOF
cat >"$t/bin/cmake" <<'EOF'
#!/bin/sh
echo "$*" >>"$STUB_LOG/cmake"
echo "cmake stub: stopping here" >&2
exit 1
EOF
chmod +x "$t/bin"/*

failed=0
fail() {
  echo "FAIL: $*" >&2
  for f in "$log/apt" "$log/cmake" "$log/err"; do [ -s "$f" ] && sed "s|^|  $(basename "$f") \| |" "$f" >&2; done
  failed=1
}

# run SCRIPT [INSTALLED...]: the script with the stubs, a log of its own.
run() {
  script=$1
  shift
  log=$t/log-$(basename "$script" .sh)-$#
  rm -rf "$log"
  mkdir -p "$log"
  : >"$log/apt"
  : >"$log/cmake"
  env PATH="$t/bin:/usr/bin:/bin" STUB_LOG="$log" STUB_INSTALLED="$*" \
    bash "$t/tree/scripts/$script" >"$log/out" 2>"$log/err" </dev/null || true
  # The packages of the install command, one a line.
  sed -n 's/.*install -y -qq --no-install-recommends //p' "$log/apt" | tr ' ' '\n' | sed '/^$/d' | sort >"$log/asked"
}
asks() { for p; do grep -qxF "$p" "$log/asked" || fail "$script does not ask for $p"; done; }
asks_not() { for p; do ! grep -qxF "$p" "$log/asked" || fail "$script asks for $p, which it does not need"; done; }
says() { grep -q "$1" "$log/err" || fail "$script does not say: $1"; }

play_list="g++ cmake ninja-build pkg-config libsdl2-dev libpng-dev libgif-dev libwebp-dev"
test_only="clang libgtest-dev libgmock-dev libbenchmark-dev valgrind ffmpeg xvfb openbox tmux chromium lintian desktop-file-utils python3-pil"

run play.sh
asks $play_list
asks_not emscripten nodejs npm python3 dpkg-dev $test_only
says '^installing .* (to build and play with zplay)$'
grep -q '^update' "$log/apt" || fail "play.sh did not update apt's lists before installing"
# Configured without what only the tests need: on a machine with the play
# list alone, GoogleTest and Google Benchmark are not there to be found.
grep -q -- '-DZ_TESTS=OFF' "$log/cmake" && grep -q -- '-DZ_BENCH=OFF' "$log/cmake" ||
  fail "play.sh configures with the tests or benchmarks, which need packages it did not install"

run web.sh
asks $play_list emscripten python3
asks_not dpkg-dev $test_only
says '^installing .* (to build and serve the web page)$'
grep -q -- '-DZ_TESTS=OFF' "$log/cmake" || fail "web.sh configures the native build with the tests"

run package.sh
asks $play_list dpkg-dev file
asks_not emscripten nodejs $test_only
says '^installing .* (to make the Debian package)$'
grep -q -- '-DZ_TESTS=OFF' "$log/cmake" || fail "package.sh configures with the tests"

run test.sh
asks $play_list emscripten python3 dpkg-dev file $test_only python3-venv python3-numpy \
  shared-mime-info xdg-utils libglib2.0-bin
says '^installing .* (to build and run every test)$'

# Some installed already: only the rest is asked for, and nothing at all
# (not even apt's lists, nor a word) when nothing is missing.
run play.sh g++ cmake ninja-build
asks pkg-config libsdl2-dev
asks_not g++ cmake ninja-build
run play.sh $play_list
[ ! -s "$log/apt" ] || fail "play.sh ran apt-get with nothing missing"
[ ! -s "$log/err" ] || ! grep -qv 'cmake stub' "$log/err" || fail "play.sh spoke with nothing missing"
grep -q . "$log/cmake" || fail "play.sh did not go on to build with nothing missing"

# A list that does not exist is refused, and installs nothing.
log=$t/log-bad
mkdir -p "$log"
: >"$log/apt"
if env PATH="$t/bin:/usr/bin:/bin" STUB_LOG="$log" bash "$t/tree/scripts/deps.sh" plya >"$log/out" 2>"$log/err"; then
  fail "deps.sh plya succeeded"
fi
[ ! -s "$log/apt" ] || fail "deps.sh plya ran apt-get"

[ $failed = 0 ] && echo "ok: play.sh, web.sh, package.sh and test.sh ask apt for their own lists"
exit $failed
