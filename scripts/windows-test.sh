#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Tests the Windows build under Wine:
#  1. the cross-built unit test programs (platform, shell, keys, token URIs), once each;
#  2. the program-level tests, built for Linux, against dist/quillmar.exe;
#  3. quillmar.exe beside the Linux program: signatures verify across the two,
#     key files rotate, failure lines carry the system's reason, a token URI
#     without module-path fails in one line, standard
#     output that cannot be written goes unreported, and its headers ask for
#     high-entropy ASLR and DEP;
#  4. the C library's zip: its DLL exports the header's functions and nothing
#     else and loads only Windows' own DLLs; the C example pair, built with
#     mingw from the unzipped zip alone (and once more through an import
#     library made from the .def, as MSVC's lib makes one), prints the same
#     lines with the same statuses as its Linux build, on signatures and a
#     switch made by quillmar.exe and by the Linux program. The library's
#     own tests (capi_tests) run with the unit tests, linked against the DLL.
# Expects dist/quillmar.exe, the C library's zip and the packages that
# `make windows-test` provides.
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
library_zip=$root/dist/quillmar-receiver-$(scripts/version.sh)-windows-x86_64.zip
[ -f "$library_zip" ] || { echo "windows-test: $library_zip is missing; run make windows" >&2; exit 1; }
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
if ! { cmake --build --preset windows --target platform_tests cli_tests keys_tests token_tests capi_tests &&
       cmake --preset dev &&
       cmake --build --preset dev -j 2 --target app_tests quillmar quillmar_receiver_shared; } >"$work/build.log" 2>&1; then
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

for suite in platform_tests cli_tests keys_tests token_tests capi_tests; do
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

echo "== the C library from its zip"
dll=libquillmar-receiver-1.dll
c=$work/c
mkdir -p "$c/zip" "$c/linux" "$c/windows" "$c/from-def"
python3 -m zipfile -e "$library_zip" "$c/zip"
zip_layout() {  # exactly the expected files, and notices that name the DLL
  local listed
  listed=$(cd "$c/zip" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | tr '\n' ' ')
  echo "$listed"
  [ "$listed" = "LICENSE README.md THIRD-PARTY-NOTICES bin/$dll examples/check_file.c examples/check_switch.c \
examples/utf8_arguments.h include/quillmar_receiver.h include/quillmar_receiver_version.h \
lib/libquillmar-receiver.dll.a lib/quillmar-receiver.def " ] &&
    grep -q "$dll" "$c/zip/THIRD-PARTY-NOTICES"
}
check "the zip holds the DLL, the import library, the .def, the headers, the examples and the licenses" zip_layout
zip_modes() {  # unzip gives its files the usual rw-r--r--, not rw-------
  local modes
  modes=$(python3 -c 'import sys, zipfile; print(*sorted({oct(i.external_attr >> 16) for i in zipfile.ZipFile(sys.argv[1]).infolist()}))' "$library_zip")
  echo "$modes"
  [ "$modes" = 0o100644 ]
}
check "the zip's files have a regular file's usual mode" zip_modes
check "the DLL exports only the header's quillmar_* functions and loads only Windows' own DLLs" \
  "$root/tests/capi/windows_dll_test.py" "$c/zip/bin/$dll" "$c/zip/lib/quillmar-receiver.def" \
  "$c/zip/include/quillmar_receiver.h"
check "the DLL has high-entropy ASLR and DEP" "$root/tests/hardening/program_headers_test.sh" pe "$c/zip/bin/$dll"
imports_dll() {  # PROGRAM.exe: it calls the library through the DLL, not through objects of its own
  local headers
  headers=$(x86_64-w64-mingw32-objdump -p "$1") && grep -q "DLL Name: $dll\$" <<<"$headers"
}
check "capi_tests.exe calls the library through the DLL" imports_dll "$root/build/windows/tests/capi_tests.exe"

# The example pair as a Windows developer builds it from the zip, and as the
# Linux build of the library's tree gives it.
mingw_example() {  # PROGRAM LIBRARY_FOLDER OUTPUT.exe
  x86_64-w64-mingw32-gcc-posix -std=c99 -Wall -Wextra -Werror -I"$c/zip/include" \
    "$c/zip/examples/$1.c" -L"$2" -lquillmar-receiver -o "$3" && imports_dll "$3"
}
# dlltool takes the DLL's name from the .def's LIBRARY line, as MSVC's lib does.
import_library_from_def() {
  x86_64-w64-mingw32-dlltool -d "$c/zip/lib/quillmar-receiver.def" -l "$c/from-def/libquillmar-receiver.dll.a"
}
linux_example() {  # PROGRAM
  cc -std=c99 -Wall -Wextra -Werror -I"$root/src/capi" -I"$root/build/dev/src/capi/include" \
    "$root/examples/receivers/c/$1.c" -L"$root/build/dev/src/capi" -lquillmar-receiver \
    -Wl,-rpath,"$root/build/dev/src/capi" -o "$c/linux/$1"
}
cp "$c/zip/bin/$dll" "$c/windows/"
for program in check_file check_switch; do
  check "$program.exe builds with mingw from the zip alone" mingw_example $program "$c/zip/lib" "$c/windows/$program.exe"
  check "$program builds for Linux" linux_example $program
done
check "an import library made from the .def" import_library_from_def &&
  check "check_file.exe builds against it" mingw_example check_file "$c/from-def" "$c/windows/check_file_def.exe"
# Its Linux counterpart is the same program.
cp "$c/linux/check_file" "$c/linux/check_file_def" 2>/dev/null

# Each build runs in a folder of its own (its state file, the DLL beside the
# program) on the same key, files and signatures one level up.
as_on_linux() {  # STATUS LINE PROGRAM ARGS...: both builds exit STATUS, print LINE and the same errors
  local status=$1 line=$2 program=$3 linux_status=0 windows_status=0
  shift 3
  (cd "$c/linux" && timeout 60 "./$program" "$@") >"$c/linux.out" 2>"$c/linux.err" || linux_status=$?
  (cd "$c/windows" && timeout 60 "$wine" "./$program.exe" "$@") >"$c/windows.raw" 2>"$c/windows.rawerr" ||
    windows_status=$?
  # A C program's text-mode output ends its lines with CR LF on Windows.
  tr -d '\r' <"$c/windows.raw" >"$c/windows.out"
  tr -d '\r' <"$c/windows.rawerr" >"$c/windows.err"
  for system in linux windows; do
    echo "$system: status $([ $system = linux ] && echo $linux_status || echo $windows_status)"
    cat "$c/$system.out" "$c/$system.err"
  done
  [ "$linux_status" -eq "$status" ] && [ "$windows_status" -eq "$status" ] &&
    [ "$(cat "$c/linux.out")" = "$line" ] && cmp -s "$c/linux.out" "$c/windows.out" &&
    cmp -s "$c/linux.err" "$c/windows.err"
}
fails_alike() {  # PROGRAM ARGS...: a failure that is no verdict: status 1, nothing on standard output, one error line
  local program=$1 status=0
  shift
  (cd "$c/windows" && timeout 60 "$wine" "./$program.exe" "$@") >"$c/windows.out" 2>"$c/windows.err" || status=$?
  cat "$c/windows.out" "$c/windows.err"
  [ "$status" -eq 1 ] && [ ! -s "$c/windows.out" ] && [ "$(wc -l <"$c/windows.err")" -eq 1 ] &&
    grep -q '^error: ' "$c/windows.err"
}
holds_timestamp() {  # both state files hold the accepted switch's time stamp and a line feed
  cat "$c/linux/state" "$c/windows/state" &&
    cmp "$c/linux/state" <(echo "$timestamp") && cmp "$c/windows/state" <(echo "$timestamp")
}
field() {  # NAME: the value after "NAME: " in the switch the signer printed
  tr -d '\r' <"$c/switch" | sed -n "s/^$1: //p"
}
if (cd "$c" && timeout 60 "$wine" "$exe" generate >/dev/null) &&
   head -c 70000 /dev/urandom >"$c/release.bin" && head -c 70000 /dev/urandom >"$c/other.bin" &&
   (cd "$c" && timeout 60 "$wine" "$exe" sign-switcher true) >"$c/switch"; then
  byWindows=$(cd "$c" && timeout 60 "$wine" "$exe" sign release.bin)
  byLinux=$(cd "$c" && timeout 60 "$linux" sign release.bin)
  ofOther=$(cd "$c" && timeout 60 "$linux" sign other.bin)
  check "check_file accepts what quillmar.exe signed, as on Linux" \
    as_on_linux 0 "valid signature" check_file ../public.pem "$byWindows" ../release.bin
  check "check_file accepts what the Linux program signed, as on Linux" \
    as_on_linux 0 "valid signature" check_file ../public.pem "$byLinux" ../release.bin
  check "check_file refuses another file's signature, as on Linux" \
    as_on_linux 1 "invalid signature" check_file ../public.pem "$ofOther" ../release.bin
  check "check_file refuses a text that is no signature, as on Linux" \
    as_on_linux 1 "malformed signature text" check_file ../public.pem "r:s" ../release.bin
  check "check_file through the import library made from the .def" \
    as_on_linux 0 "valid signature" check_file_def ../public.pem "$byWindows" ../release.bin
  check "check_file with a missing key says so in one error line" \
    fails_alike check_file ../absent.pem "$byWindows" ../release.bin
  # A name outside the ANSI code page reaches the library as UTF-8, from the
  # wide command line.
  cp "$c/public.pem" "$c/ключ-公钥.pem"
  check "check_file reads a key whose name the ANSI code page cannot spell" \
    as_on_linux 0 "valid signature" check_file ../ключ-公钥.pem "$byWindows" ../release.bin
  signature=$(field signagure) timestamp=$(field timestamp)
  check "check_switch accepts a switch from quillmar.exe, as on Linux" \
    as_on_linux 0 "accepted: true at $timestamp" check_switch ../public.pem "$signature" true "$timestamp" state
  check "both state files hold the switch's time stamp alone" holds_timestamp
  check "check_switch refuses it a second time, as on Linux" \
    as_on_linux 1 "not newer than the last accepted switch ($timestamp)" \
    check_switch ../public.pem "$signature" true "$timestamp" state
  check "check_switch refuses the signature under the other value, as on Linux" \
    as_on_linux 1 "invalid signature" check_switch ../public.pem "$signature" false "$timestamp" fresh-state
else
  check "quillmar.exe makes the key, the files and the switch the C examples check" false
fi

echo "windows: $passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
