#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# The tree must be clean under clang-format (src, tests, bench, fuzz) and
# clang-tidy (src, with the dev build's compile_commands.json); both clang 19.
# Tidy reads only what it is asked to check plus the headers below src/, so
# the program's sources are its scope: the tests are held to the compiler's
# warnings, and GoogleTest's macros are not ours to tidy.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
status=0

# The table of unprintable code points is written by gen_unprintable_table.py
# and only ever regenerated, so it keeps the generator's layout.
mapfile -t sources < <(find src tests bench fuzz -type f \( -name '*.cpp' -o -name '*.h' \) \
  ! -path src/cli/unprintable_table.cpp 2>/dev/null | sort)
echo "clang-format: ${#sources[@]} files"
clang-format-19 --dry-run -Werror "${sources[@]}" || status=1

[ -f build/dev/compile_commands.json ] || cmake --preset dev >/dev/null
# The Windows sources are not in the Linux build's compile commands.
mapfile -t units < <(find src -type f -name '*.cpp' ! -name '*_windows.cpp' | sort)
echo "clang-tidy: ${#units[@]} files"
# The compile commands are g++'s: gnu_printf (mingw's printf checks) and
# GCC's own warnings are unknown to clang. One file per call keeps both cores
# busy to the end.
printf '%s\n' "${units[@]}" | xargs -P "$(nproc)" -n 1 clang-tidy-19 -p build/dev --quiet --warnings-as-errors='*' \
  --extra-arg=-Wno-ignored-attributes --extra-arg=-Wno-unknown-warning-option \
  2> >(grep -v '^[0-9]* warnings\? generated\.$' >&2) || status=1
[ $status -eq 0 ] && echo "lint: clean"
exit $status
