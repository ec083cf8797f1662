#!/usr/bin/env bash
# format.sh [--check] [DIR]: every C and C++ file git tracks in DIR (default:
# this tree) formatted by the .clang-format at its root.  --check changes
# nothing: it names each file that differs and fails.
set -euo pipefail
check=0
[ "${1:-}" = --check ] && { check=1; shift; }
cd "${1:-$(dirname "$0")/..}"
command -v clang-format >/dev/null || { echo "format.sh: clang-format is not installed (Debian package clang-format)" >&2; exit 2; }
# Templates (*.h.in) are not C until configured: @VAR@ is not theirs to format.
mapfile -t files < <(git ls-files -- '*.c' '*.cpp' '*.h')
[ ${#files[@]} -gt 0 ] || exit 0
if [ $check -eq 0 ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
bad=()
for f in "${files[@]}"; do
  clang-format "$f" | cmp -s - "$f" || bad+=("$f")
done
[ ${#bad[@]} -eq 0 ] && exit 0
printf '  not formatted: %s\n' "${bad[@]}" >&2
echo "format.sh: ${#bad[@]} file(s) differ from .clang-format; scripts/format.sh formats them" >&2
exit 1
