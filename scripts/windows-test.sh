#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Tests the Windows build under Wine:
#  1. the cross-built unit test programs (platform, shell, keys, token URIs), once each;
#  2. the program-level tests, built for Linux, against dist/quillmar.exe;
#  3. quillmar.exe beside the Linux program: signatures verify across the two,
#     key files rotate, failure lines carry the system's reason, a token URI
#     without module-path fails in one line, standard
#     output that cannot be written goes unreported, and its headers ask for
#     high-entropy ASLR and DEP.
# Expects dist/quillmar.exe and the packages that `make windows-test` provides.
# Ends with one line "windows: N passed, N failed, N skipped".
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD

# Program-level tests that say something about Windows, less those that hold
# only on Linux: arguments longer than a Windows command line (32767
# characters) or not UTF-16 at all, Unix file modes (Wine shows the owner-only
# DACL of the key files as mode 0750), the system's reasons in Linux wording,
# devices, FIFOs and folders as input, Unix symbolic links (Wine shows them as
# what they point to, and a dangling one as nothing) and a pipeline started
# without the launcher. Generate.ATaken* run generate in the test program itself, which is
# Linux code: they say nothing about quillmar.exe.
APP_FILTER=${QUILLMAR_WINDOWS_APP_FILTER:-"Shell*.*:Generate.*:Sign*.*:Verify*.*:BadInput.*\
-ShellBadInput.TenThousandArguments:ShellBadInput.AHundredThousandByteArgument\
:ShellBadInput.BytesThatAreNotUtf8PassThroughOrAreEscaped:ShellStreams.UnwritableStandardOutputIsNeverReported\
:SignVerify.SignatureTextIsReadLeniently:Generate.WritesAFreshPairAndPrintsThePublicKey\
:Generate.ATaken*:BadInput.KeyFilesThatAreNotKeyFiles:BadInput.FilesToSignThatCannotBeRead\
:BadInput.SignatureTextsThatAreNotSignatureTexts:BadInput.ArgumentsThatAreNotUtf8\
:BadInput.NamedPipesAreReadToTheEndOfWhatTheirWriterSends\
:Generate.ALinkAtTheKeyNameIsMovedAsideNeverFollowed\
:*.ChecksRunInOrder"}

exe=$root/dist/quillmar.exe
[ -f "$exe" ] || { echo "windows-test: $exe is missing; run make windows" >&2; exit 1; }
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
# Debian's wine64 has the server as wineserver64 (and libwine a wineserver
# script that starts a new one); other systems call it wineserver.
wineserver=
for candidate in wineserver64 /usr/lib/wine/wineserver64 wineserver /usr/lib/wine/wineserver; do
  wineserver=$(command -v "$candidate") && break
done
[ -n "$wineserver" ] || { echo "windows-test: no wine server found" >&2; exit 1; }
[ -x "$wine" ] || { echo "windows-test: wine64 is missing; make windows-test installs it" >&2; exit 1; }

work=$(mktemp -d /tmp/quillmar-windows-test.XXXXXX)
# Wine reads Unix arguments and file names in the locale's character set.
export LC_ALL=C.UTF-8 WINEDEBUG=-all WINEARCH=win64 WINEPREFIX=$work/prefix
finish() {
  # This run's own wine server goes when its last program has; wait for it so
  # that the prefix can go too.
  exec 7>&-
  timeout 30 "$wineserver" -w 2>/dev/null || "$wineserver" -k 2>/dev/null
  rm -rf "$work"
}
trap finish EXIT

passed=0 failed=0 skipped=0
count() {  # LOG: adds the GoogleTest summary in LOG to the totals
  local n
  n=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\..*/\1/p' "$1" | tail -n 1); passed=$((passed + ${n:-0}))
  # Brief output names each failed test once, with its time, and has no count.
  n=$(grep -c '^\[  FAILED  \] .* ([0-9]* ms)$' "$1"); failed=$((failed + n))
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
if ! { cmake --build --preset windows --target platform_tests cli_tests keys_tests token_tests &&
       cmake --preset dev &&
       cmake --build --preset dev -j 2 --target app_tests quillmar; } >"$work/build.log" 2>&1; then
  tail -n 40 "$work/build.log"
  echo "windows: 0 passed, 1 failed"
  exit 1
fi

# The first start of Wine sets the prefix up (several seconds). Each program
# started while no other runs brings up the wine server and its services
# again, a few seconds every time; one idle program that waits on a pipe for
# the whole run keeps them up, and goes when the pipe closes.
timeout 180 "$wine" wineboot --init >/dev/null 2>&1
mkfifo "$work/keep-alive"
timeout 1200 "$wine" cmd /c pause <"$work/keep-alive" >/dev/null 2>&1 &
exec 7>"$work/keep-alive"

for suite in platform_tests cli_tests keys_tests token_tests; do
  run_gtest "$suite" 300 "$wine" "$root/build/windows/tests/$suite.exe"
done

QUILLMAR_TEST_PROGRAM=$exe QUILLMAR_TEST_LAUNCHER=$wine \
  run_gtest app_tests 600 "$root/build/dev/tests/app_tests" "--gtest_filter=$APP_FILTER"

echo "== quillmar.exe beside the Linux program"
linux=$root/build/dev/quillmar
. "$root/scripts/check-step.sh"
keys=$work/keys
windows() { (cd "$keys" && timeout 60 "$wine" "$exe" "$@"); }
native() { (cd "$keys" && timeout 60 "$linux" "$@"); }
verifies() {  # RUNNER SIGNATURE [FILE]: the runner's verify accepts the signature of FILE (data.bin)
  [ "$("$1" verify -s "$2" "${3:-data.bin}")" = "The signature is valid" ]
}
fails_with() {  # PATTERN COMMAND...: status 1 and one failure line matching PATTERN
  local pattern=$1 status=0
  shift
  "$@" >/dev/null 2>"$work/stderr" || status=$?
  cat "$work/stderr"
  [ "$status" -eq 1 ] && [ "$(wc -l <"$work/stderr")" -eq 1 ] &&
    grep -qE "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} $pattern\$" "$work/stderr"
}
generate_into() {  # FILE: quillmar.exe generate, its standard output kept in FILE
  windows generate >"$1"
}
silently() {  # COMMAND...: status 0 and nothing on standard error
  local status=0
  "$@" 2>"$work/stderr" || status=$?
  cat "$work/stderr"
  [ "$status" -eq 0 ] && [ ! -s "$work/stderr" ]
}
help_into_full_disk() { windows --help >/dev/full; }
help_into_closed_stdout() { windows --help >&-; }
# A reader that is gone before the first write: the help screen fits in a
# pipe's buffer, so a reader that stops early never breaks the pipe otherwise.
help_into_closed_pipe() {
  (cd "$keys" && timeout 60 python3 -c '
import os, subprocess, sys
reader, writer = os.pipe()
os.close(reader)
sys.exit(subprocess.run(sys.argv[1:], stdout=writer).returncode)' "$wine" "$exe" --help)
}
mkdir -p "$keys"
check "quillmar.exe has high-entropy ASLR and DEP" "$root/tests/hardening/program_headers_test.sh" pe "$exe"
# A failure to write standard output is never reported.
check "help into a full disk" silently help_into_full_disk
check "help with standard output closed" silently help_into_closed_stdout
check "help into a pipe nobody reads" silently help_into_closed_pipe
head -c 100000 /dev/urandom >"$keys/data.bin"
# Bytes as written, line feeds only: the public key file and a blank line.
if check "generate in an empty folder" generate_into "$work/generated"; then
  check "generate prints public.pem and a blank line" cmp "$work/generated" <(cat "$keys/public.pem"; echo)
  cp "$keys/private.pem" "$work/old-private.pem"
  check "generate again moves the old pair aside" windows generate
  check "the old private key is kept unchanged" cmp "$work/old-private.pem" "$keys"/private.old.*.pem
  check "the old public key is kept" test -f "$(echo "$keys"/public.old.*.pem)"
  fromWindows=$(windows sign data.bin)
  again=$(windows sign data.bin)
  fromLinux=$(native sign data.bin)
  check "two signatures of one file differ" test -n "$fromWindows" -a "$fromWindows" != "$again"
  check "Linux verifies what quillmar.exe signed" verifies native "$fromWindows"
  check "quillmar.exe verifies what Linux signed" verifies windows "$fromLinux"
  check "quillmar.exe verifies its own signature" verifies windows "$again"
  # The key is read before the file is looked at; the reason is the system's, in lower case.
  check "a missing key fails first, with the system's reason" \
    fails_with 'open absent[.]pem: [a-z][^.]*' windows sign -k absent.pem missing.bin
  check "a missing file fails after the key" fails_with 'file not found: missing[.]bin' windows sign missing.bin
  check "the empty path is missing" fails_with 'file not found: ' windows sign ""
  # Arguments and paths outside any ANSI code page.
  unicode=$'donn\xc3\xa9es \xe2\x82\xac.bin'
  cp "$keys/data.bin" "$keys/$unicode"
  check "a file with a non-ASCII name signs and verifies" verifies native "$(windows sign "$unicode")" "$unicode"
  # Windows has no p11-kit: a token key needs the module's DLL named.
  check "a token URI without module-path says it needs one" \
    fails_with 'pkcs11: the URI names no module-path; on Windows quillmar loads only the module DLL that module-path names' \
    windows sign -k 'pkcs11:object=release?pin-value=123456' data.bin
  check "a token URI whose module-path is missing names the module and the reason" \
    fails_with 'pkcs11: load module C:\\absent\\p11\.dll: [a-z][^.]*' \
    windows sign -k 'pkcs11:object=release?module-path=C:%5Cabsent%5Cp11.dll' data.bin
fi

echo "windows: $passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
