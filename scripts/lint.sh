#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# The tree must be clean under clang-format (src, tests, bench, fuzz) and
# clang-tidy (src, with the dev build's compile_commands.json); both clang 14.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
status=0

# The table of unprintable code points is written by gen_unprintable_table.py
# and only ever regenerated, so it keeps the generator's layout.
mapfile -t sources < <(find src tests bench fuzz -type f \( -name '*.cpp' -o -name '*.h' \) \
  ! -path src/cli/unprintable_table.cpp 2>/dev/null | sort)
echo "clang-format: ${#sources[@]} files"
clang-format-14 --dry-run -Werror "${sources[@]}" || status=1

[ -f build/dev/compile_commands.json ] || cmake --preset dev >/dev/null
# clang 14 needs its own copy of <expected> (see fuzz/clang14_expected.cmake).
compat=$root/build/dev/clang14-compat
cmake -DOUT="$compat" -P fuzz/clang14_expected.cmake
mapfile -t units < <(find src -type f -name '*.cpp' ! -name '*_windows.cpp' | sort)
echo "clang-tidy: ${#units[@]} files"
# The compile commands are g++'s: clang 14 spells C++23 c++2b, and gnu_printf
# (for mingw's printf checks) is a GCC attribute it does not know.
printf '%s\n' "${units[@]}" | xargs -P 2 -n 4 clang-tidy-14 -p build/dev --quiet --warnings-as-errors='*' \
  --extra-arg=-std=c++2b --extra-arg=-isystem"$compat" --extra-arg=-Wno-ignored-attributes --extra-arg=-Wno-unknown-warning-option \
  || status=1
[ $status -eq 0 ] && echo "lint: clean"
exit $status
