#!/usr/bin/env bash
# Tests the Windows build under Wine:
#  1. the cross-built unit test programs (platform, shell, keys), once each;
#  2. the program-level tests, built for Linux, against dist/quillmar.exe;
#  3. signatures made by quillmar.exe verify with the Linux program and back.
# Expects dist/quillmar.exe and the packages that `make windows-test` provides.
# Ends with one line "windows: N passed, N failed, N skipped".
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD

# Program-level tests that say something about Windows. Arguments too long for
# a Windows command line, or not UTF-16 at all, cannot reach a Windows program.
APP_FILTER=${QUILLMAR_WINDOWS_APP_FILTER:-"Shell*.*:Generate*.*:Sign*.*:Verify*.*:Switch*.*:Rotat*.*:Key*.*\
-ShellBadInput.TenThousandArguments:ShellBadInput.AHundredThousandByteArgument:ShellBadInput.BytesThatAreNotUtf8*"}

exe=$root/dist/quillmar.exe
[ -f "$exe" ] || { echo "windows-test: $exe is missing; run make windows" >&2; exit 1; }
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
[ -x "$wine" ] || { echo "windows-test: wine64 is missing; make windows-test installs it" >&2; exit 1; }

work=$(mktemp -d /tmp/quillmar-windows-test.XXXXXX)
export WINEDEBUG=-all WINEARCH=win64 WINEPREFIX=$work/prefix
finish() {
  # This run's own wine server goes when its last program has; wait for it so
  # that the prefix can go too.
  timeout 30 "$wineserver" -w 2>/dev/null || "$wineserver" -k 2>/dev/null
  rm -rf "$work"
}
trap finish EXIT

passed=0 failed=0 skipped=0
count() {  # LOG: adds the GoogleTest summary in LOG to the totals
  local n
  n=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\..*/\1/p' "$1" | tail -n 1); passed=$((passed + ${n:-0}))
  n=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) tests\?, listed below:.*/\1/p' "$1" | tail -n 1); failed=$((failed + ${n:-0}))
  n=$(sed -n 's/^\[  SKIPPED \] \([0-9]*\) tests\?[.,].*/\1/p' "$1" | tail -n 1); skipped=$((skipped + ${n:-0}))
}
run_gtest() {  # LABEL SECONDS COMMAND...: runs one test program with a time limit
  local label=$1 seconds=$2 log=$work/$1.log
  shift 2
  echo "== $label"
  timeout --kill-after=10 "$seconds" "$@" --gtest_brief=1 2>&1 | tr -d '\r' | tee "$log"
  local status=${PIPESTATUS[0]}
  [ "$status" -eq 124 ] && echo "windows-test: $label did not finish within $seconds s"
  local before=$failed
  count "$log"
  # A program that fails without naming a failed test (a crash, a time-out) counts once.
  if [ "$status" -ne 0 ] && [ "$failed" -eq "$before" ]; then failed=$((failed + 1)); fi
}

echo "== building the Windows test programs and the Linux program-level tests"
if ! { cmake --build --preset windows --target platform_tests cli_tests keys_tests &&
       cmake --preset dev &&
       cmake --build --preset dev -j 2 --target app_tests quillmar; } >"$work/build.log" 2>&1; then
  tail -n 40 "$work/build.log"
  echo "windows: 0 passed, 1 failed"
  exit 1
fi

# The first start of Wine sets the prefix up (several seconds); every later
# program of this run then starts quickly.
timeout 180 "$wine" wineboot --init >/dev/null 2>&1

for suite in platform_tests cli_tests keys_tests; do
  run_gtest "$suite" 300 "$wine" "$root/build/windows/tests/$suite.exe"
done

QUILLMAR_TEST_PROGRAM=$exe QUILLMAR_TEST_LAUNCHER=$wine \
  run_gtest app_tests 600 "$root/build/dev/tests/app_tests" "--gtest_filter=$APP_FILTER"

echo "== signatures across Windows and Linux"
linux=$root/build/dev/quillmar
check() {  # NAME COMMAND...: one cross-check step
  local name=$1
  shift
  if "$@" >"$work/check.out" 2>&1; then
    passed=$((passed + 1))
    return 0
  fi
  failed=$((failed + 1))
  echo "FAILED: $name"
  sed 's/^/  /' "$work/check.out"
  return 1
}
windows() { (cd "$work/keys" && timeout 60 "$wine" "$exe" "$@" | tr -d '\r'); }
native() { (cd "$work/keys" && timeout 60 "$linux" "$@"); }
verifies() {  # RUNNER SIGNATURE [KEY]: the runner's verify accepts the signature of data.bin
  [ "$("$1" verify -k "${3:-public.pem}" -s "$2" data.bin)" = "The signature is valid" ]
}
mkdir -p "$work/keys"
head -c 100000 /dev/urandom >"$work/keys/data.bin"
if check "quillmar.exe generate" windows generate; then
  fromWindows=$(windows sign data.bin)
  again=$(windows sign data.bin)
  fromLinux=$(native sign data.bin)
  check "quillmar.exe signs" test -n "$fromWindows"
  check "two signatures of one file differ" test "$fromWindows" != "$again"
  check "Linux verifies what quillmar.exe signed" verifies native "$fromWindows"
  check "quillmar.exe verifies what Linux signed" verifies windows "$fromLinux"
  check "quillmar.exe verifies its own signature" verifies windows "$again"
fi

echo "windows: $passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
