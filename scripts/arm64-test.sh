#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Tests the 64-bit ARM Linux build under qemu-user:
#  1. the arm64 preset's unit tests (every folder's test program and the seam
#     tests), run by ctest with qemu-aarch64 as CMake's cross-compiling
#     emulator; the tests listed in SKIPPED below are left out, each for the
#     reason given there;
#  2. the program-level tests (this machine's app_tests) against the arm64
#     program, which they start through qemu-aarch64;
#  3. the arm64 program beside this machine's program and openssl: keys and
#     signatures made on one side verify on the others, through either of
#     nettle's SHA-256 codes;
#  4. the arm64 .deb (DEB, optional): Debian architecture arm64, and its
#     program, unpacked, signs and verifies under emulation, against Debian's
#     arm64 nettle and GMP;
#  5. the arm64 library packages (LIB_DEB and DEV_DEB, optional): the shared
#     library, .pc and CMake files in the arm64 multiarch folder, and a C
#     example cross-built from the unpacked .pc alone checks a signature
#     under emulation, against the packaged library.
# Expects the packages that `make arm64-test` provides. Nothing is timed here:
# times under emulation say nothing about arm64 hardware.
# Ends with one line "arm64: N passed, N failed, N skipped".
# Usage: scripts/arm64-test.sh [DEB [LIB_DEB DEV_DEB]]
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
deb=${1:-}
lib_deb=${2:-}
dev_deb=${3:-}

# ctest names (regular expressions) left out under emulation, and why.
# qemu-user 7.2 (Debian 12) on this machine's kernel: a child that an
# emulated program forks hangs before it runs a single system call of its
# own, so tests that start a peer (openssl, Python), a death test or a child
# that drops privileges cannot run inside an emulated test program.
FORKS="a test that forks inside the emulated test program: its child hangs in qemu-user 7.2"
SKIPPED=(
  # The program-level tests fork to start the program: step 2 runs them from
  # this machine's test program instead, against the arm64 program.
  '^(BadInput|CrashDumps|Generate|ShellBadInput|ShellCompletion|ShellFailures|ShellScreens|ShellStreams|SignSwitcher|SignVerify)\.'
  "program-level tests: run from this machine's app_tests against the arm64 program (below)"
  '^OpensslPeer\.|^KeyInterop\.|^EcdsaVerify\.AgreesWithPythonsCryptography$' "$FORKS (openssl, Python)"
  '^EcdsaVerify\.SignaturesWhoseTwoTermsCoincideOnEveryCurve$|^EcdsaSign\.HedgedSignaturesAreRfc6979WithTheAdditionalData$' "$FORKS (Python)"
  '^CryptoMemory\.|^GetFileSha256\.UnreadableFileGivesTheOpenFailure$|^PreparedFile\.AWriteFailureLeavesNoFileUnderTheName$' "$FORKS (a death test, an unprivileged child)"
  '^FilesTest\.(AMoveThatLinkedButCouldNotUnlinkSaysSo|RenameNoReplaceKeepsItsPromiseWithoutRenameat2|AStatusQueryThatIsRefusedSaysNothingOfAbsence)$'
  "$FORKS (a child under a seccomp filter or another user)"
  # A thread-safe death test starts the test program again through
  # /proc/self/exe, which the kernel cannot run without a binfmt_misc
  # handler for arm64 (none in a container).
  '^CryptoLibrary\.WritesNothingToStandardErrorWithoutLockableMemory$' "a thread-safe death test re-executes the arm64 test program without qemu"
  # strace, run inside the emulated test program, would trace qemu's own
  # system calls, not the program's: the injected failures land elsewhere.
  '^Faults\.' "system calls made to fail under strace: strace cannot see through qemu-user"
  # These drivers start the program themselves, with no launcher, and the
  # kernel runs an arm64 program only through a binfmt_misc handler, which
  # this machine (a container) does not register; they check nothing that
  # depends on the processor, and run in the dev phase.
  '^install\.completion$' "completion in real interactive bash and zsh, which start the program without qemu"
  '^install\.tree$' "the installed tree: the same files on every architecture; runs the program without qemu"
  '^install\.man_page$' "the man page: not built for an architecture"
  '^docs\.' "the documents' examples: run by Python drivers that start the program without qemu"
  '^ci\.' "the release check script: run by shells that start the program without qemu"
  '^receivers\.' "the receiver packages (Python, Node.js, Go) are not arm64 builds; the cross-checks below stand for them"
  # Debian's softhsm2 and libsofthsm2 are not multiarch: the arm64 ones
  # replace the x86-64 ones, which the dev phase needs.
  '^token\.softhsm$' "SoftHSM2 for arm64 cannot be installed beside the x86-64 one"
  # Control-flow protection differs by processor: the checks read x86-64's
  # CET note, which an arm64 program or helper cannot carry.
  '^hardening\.' "the headers checks expect x86-64's CET (IBT, SHSTK) note"
  '^token\.(docs|helper)$' "the token pages and the helper's driver start the program without qemu"
  '^install\.receiver_(library|abi)$|^capi\.guide_ffi$' "the C library's consumers are built and run by this machine's compiler, Python and Rust"
  '^CapiThreads\.' "many threads under qemu-user run far too slowly to finish; they run natively and under ThreadSanitizer"
  '^StateLockRecords\.WaitingForTheRecordLockLeavesFlockFree$' "a thread of the emulated test program waiting on locks the other holds does not finish under qemu-user 7.2; it runs natively and under the sanitizers"
  '^WatchedHeap\.AShortPinTypedAtThePromptLeavesNoCopy$' "$FORKS (a child on a pseudo-terminal)"
  # qemu-user's -L opens an absolute path in its sysroot where one exists
  # there, "/" included, so the walk from / never reaches the build tree.
  '^TrustedProgramTest\.' "the check of the token helper's path walks from /, which qemu-user -L maps to its sysroot"
)
# Program-level tests that cannot run against the emulated program, and why
# (a GoogleTest negative filter, with the reasons printed when it runs).
APP_SKIPPED=(
)

passed=0 failed=0 skipped=0
work=$(mktemp -d "${TMPDIR:-/tmp}/quillmar-arm64-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
emulator=(/usr/bin/qemu-aarch64 -L /usr/aarch64-linux-gnu)
[ -x "${emulator[0]}" ] || { echo "arm64-test: qemu-aarch64 is missing; make arm64-test installs it" >&2; exit 1; }

echo "== building the arm64 tree and this machine's program-level tests"
if ! { cmake --preset arm64 && cmake --build --preset arm64 &&
       cmake --preset dev && cmake --build --preset dev -j 2 --target quillmar app_tests; } >"$work/build.log" 2>&1; then
  tail -n 40 "$work/build.log"
  echo "arm64: 0 passed, 1 failed"
  exit 1
fi

echo "== the arm64 unit tests under qemu-user"
exclude=
for ((i = 0; i < ${#SKIPPED[@]}; i += 2)); do
  exclude+="${exclude:+|}${SKIPPED[i]}"
  names=$(ctest --test-dir build/arm64 -N -R "${SKIPPED[i]}" | sed -n 's/^ *Test *#[0-9]*: //p')
  [ -z "$names" ] && continue
  while read -r name; do
    echo "skipped: $name (${SKIPPED[i + 1]})"
    skipped=$((skipped + 1))
  done <<<"$names"
done
ctest --preset arm64 -E "$exclude" 2>&1 | tee "$work/ctest.log"
n=$(sed -n 's/^[0-9]*% tests passed, \([0-9]*\) tests\? failed out of \([0-9]*\)$/\1 \2/p' "$work/ctest.log")
if [ -z "$n" ]; then
  failed=$((failed + 1))
else
  read -r bad total <<<"$n"
  failed=$((failed + bad))
  passed=$((passed + total - bad))
fi

echo "== the program-level tests against the arm64 program"
filter=
for ((i = 0; i < ${#APP_SKIPPED[@]}; i += 2)); do
  filter+="${filter:+:}${APP_SKIPPED[i]}"
  echo "skipped: ${APP_SKIPPED[i]} (${APP_SKIPPED[i + 1]})"
done
QUILLMAR_TEST_PROGRAM=$root/build/arm64/quillmar QUILLMAR_TEST_LAUNCHER="${emulator[*]}" \
  timeout --kill-after=10 1800 build/dev/tests/app_tests --gtest_brief=1 ${filter:+"--gtest_filter=-$filter"} 2>&1 |
  tee "$work/app.log"
status=${PIPESTATUS[0]}
before=$failed
n=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\..*/\1/p' "$work/app.log" | tail -n 1); passed=$((passed + ${n:-0}))
n=$(grep -c '^\[  FAILED  \] .* ([0-9]* ms)$' "$work/app.log"); failed=$((failed + n))
n=$(sed -n 's/^\[  SKIPPED \] \([0-9]*\) tests\?[.,].*/\1/p' "$work/app.log" | tail -n 1); skipped=$((skipped + ${n:-0}))
# A run that fails without naming a failed test (a crash, a time-out) counts once.
if [ "$status" -ne 0 ] && [ "$failed" -eq "$before" ]; then failed=$((failed + 1)); fi

echo "== the arm64 program beside this machine's program and openssl"
arm64_program=$root/build/arm64/quillmar
native_program=$root/build/dev/quillmar
. "$root/scripts/check-step.sh"
arm64() { (cd "$work/$1" && timeout 120 "${emulator[@]}" "$arm64_program" "${@:2}"); }
native() { (cd "$work/$1" && timeout 60 "$native_program" "${@:2}"); }
deb_program=
packaged() { (cd "$work/$1" && timeout 120 "${emulator[@]}" "$deb_program" "${@:2}"); }
verifies() {  # RUNNER FOLDER SIGNATURE: the runner's verify, with FOLDER's public.pem, accepts SIGNATURE of data.bin
  [ "$("$1" "$2" verify -s "$3" "$work/data.bin")" = "The signature is valid" ]
}
rejects() {  # RUNNER FOLDER SIGNATURE: the same verify runs and finds it invalid
  [ "$("$1" "$2" verify -s "$3" "$work/data.bin")" = "Invalid signature" ]
}
# openssl checks the signature text r:s as the DER signature it stands for.
openssl_verifies() {  # FOLDER SIGNATURE
  python3 - "$2" >"$work/signature.der" <<'EOF' || return 1
import sys
def der_integer(hex_text):
    value = bytes.fromhex(hex_text).lstrip(b"\0") or b"\0"
    if value[0] & 0x80:
        value = b"\0" + value
    return b"\x02" + bytes([len(value)]) + value
r, s = sys.argv[1].split(":")
body = der_integer(r) + der_integer(s)
sys.stdout.buffer.write(b"\x30" + bytes([len(body)]) + body)
EOF
  openssl dgst -sha256 -verify "$work/$1/public.pem" -signature "$work/signature.der" "$work/data.bin"
}
# openssl signs data.bin with FOLDER's private key; prints the signature text r:s.
openssl_signature() {  # FOLDER
  openssl dgst -sha256 -sign "$work/$1/private.pem" -out "$work/openssl.der" "$work/data.bin" &&
    openssl asn1parse -inform DER -in "$work/openssl.der" |
    sed -n 's/.*INTEGER *:\([0-9A-F]*\)$/\1/p' | tr 'A-F' 'a-f' | paste -sd:
}
same_public_key() {  # FOLDER: openssl derives public.pem's key from private.pem
  cmp <(openssl pkey -in "$work/$1/private.pem" -pubout -outform DER) \
    <(openssl pkey -pubin -in "$work/$1/public.pem" -outform DER)
}

head -c 1000000 /dev/urandom >"$work/data.bin"
mkdir -p "$work/arm64" "$work/native" "$work/openssl"
check "the arm64 program makes a key pair" arm64 arm64 generate
check "this machine's program makes a key pair" native native generate
check "openssl reads the arm64 key pair as one key" same_public_key arm64
openssl ecparam -name prime256v1 -genkey -noout -out "$work/openssl/private.pem" 2>/dev/null &&
  openssl ec -in "$work/openssl/private.pem" -pubout -out "$work/openssl/public.pem" 2>/dev/null

# Each program runs in the folder of the key pair it uses (private.pem and
# public.pem are the default key files).
from_arm64=$(arm64 arm64 sign "$work/data.bin")
from_arm64_native_key=$(arm64 native sign "$work/data.bin")
from_native_arm64_key=$(native arm64 sign "$work/data.bin")
check "the arm64 program's signature verifies with this machine's program" verifies native arm64 "$from_arm64"
check "the arm64 program's signature verifies with openssl" openssl_verifies arm64 "$from_arm64"
check "the arm64 program signs with this machine's key; this machine verifies" \
  verifies native native "$from_arm64_native_key"
check "the same signature verifies with openssl" openssl_verifies native "$from_arm64_native_key"
check "this machine signs with the arm64 program's key; the arm64 program verifies" \
  verifies arm64 arm64 "$from_native_arm64_key"
check "the arm64 program verifies openssl's signature" verifies arm64 openssl "$(openssl_signature openssl)"
check "the arm64 program verifies a signature of openssl's with its own key" verifies arm64 arm64 "$(openssl_signature arm64)"
# A signature of other bytes is refused on both sides.
head -c 1000000 /dev/urandom >"$work/other.bin"
from_other=$(native arm64 sign "$work/other.bin")
check "the arm64 program refuses a signature of other bytes" rejects arm64 arm64 "$from_other"
check "this machine's program refuses the same" rejects native arm64 "$from_other"

# nettle picks its SHA-256 code when it starts: the SHA2 instructions where
# the processor reports them (qemu's default processor does), else its C
# code. NETTLE_FAT_OVERRIDE=none makes it take the C code; a signature made
# through one must verify through the other. qemu itself links this
# machine's nettle, whose lines come first: the arm64 library's are the last.
sha256_code() {  # [VARIABLE=VALUE]: the arm64 nettle's choice of SHA-256 code, as it reports it
  (cd "$work/arm64" && env NETTLE_FAT_VERBOSE=1 "$@" "${emulator[@]}" "$arm64_program" sign "$work/data.bin" 2>&1 >/dev/null) |
    grep -i 'sha256 compress' || echo "the C code (no SHA2 instructions)"
}
echo "nettle's SHA-256 code under qemu's default processor: $(sha256_code)"
echo "with NETTLE_FAT_OVERRIDE=none: $(sha256_code NETTLE_FAT_OVERRIDE=none)"
check "the default processor gets nettle's SHA2-instruction code" \
  grep -q 'hardware-accelerated sha256' <<<"$(sha256_code)"
from_c_code=$(cd "$work/arm64" && NETTLE_FAT_OVERRIDE=none timeout 120 "${emulator[@]}" "$arm64_program" sign "$work/data.bin")
check "a signature made through nettle's C SHA-256 verifies through its SHA2 instructions" \
  verifies arm64 arm64 "$from_c_code"

if [ -n "$deb" ]; then
  echo "== the arm64 package's program under qemu-user"
  check "the package is for arm64" test "$(dpkg-deb -f "$deb" Architecture)" = arm64
  dpkg-deb -x "$deb" "$work/unpacked"
  deb_program=$work/unpacked/usr/bin/quillmar
  check "its program is a 64-bit ARM executable" grep -q 'Machine: *AArch64' <(readelf -h "$deb_program")
  mkdir -p "$work/packaged"
  check "its program makes a key pair" packaged packaged generate
  from_packaged=$(packaged packaged sign "$work/data.bin")
  check "its program verifies its own signature" verifies packaged packaged "$from_packaged"
  check "this machine's program verifies it" verifies native packaged "$from_packaged"
  check "openssl verifies it" openssl_verifies packaged "$from_packaged"
  check "its program verifies this machine's signature" verifies packaged native "$(native native sign "$work/data.bin")"
fi

if [ -n "$lib_deb" ] && [ -n "$dev_deb" ]; then
  echo "== the arm64 library packages"
  libdir=$work/unpacked/usr/lib/aarch64-linux-gnu
  for package_deb in "$lib_deb" "$dev_deb"; do
    check "$(dpkg-deb -f "$package_deb" Package) is for arm64, Multi-Arch: same" \
      test "$(dpkg-deb -f "$package_deb" Architecture) $(dpkg-deb -f "$package_deb" Multi-Arch)" = "arm64 same"
    dpkg-deb -x "$package_deb" "$work/unpacked"
  done
  check "its shared library is 64-bit ARM, in the arm64 multiarch folder" \
    grep -q 'Machine: *AArch64' <(readelf -h "$libdir/libquillmar-receiver.so.1")
  # The unpacked .pc and the arm64 nettle's and GMP's; the .pc's plain /usr
  # paths point into the unpacked tree through the sysroot.
  arm64_pkg_config() {
    PKG_CONFIG_LIBDIR=$libdir/pkgconfig:/usr/lib/aarch64-linux-gnu/pkgconfig PKG_CONFIG_PATH= \
      PKG_CONFIG_SYSROOT_DIR=$work/unpacked pkg-config "$@" quillmar-receiver
  }
  check "its .pc names the arm64 multiarch folder" test "$(realpath -m "$(arm64_pkg_config --variable=libdir)")" = "$libdir"
  check "its CMake package names the arm64 multiarch folder" \
    grep -q '{_IMPORT_PREFIX}/lib/aarch64-linux-gnu/libquillmar-receiver\.so\.1' \
    "$libdir"/cmake/quillmar-receiver/quillmar-receiver-targets-*.cmake
  check "the C example builds with the arm64 cross compiler from the .pc alone" \
    aarch64-linux-gnu-gcc -Wall -Wextra -Werror examples/receivers/c/check_file.c \
    $(arm64_pkg_config --cflags --libs) -o "$work/check_file"
  check "the C example, against the packaged arm64 library, checks this machine's signature" \
    test "$(timeout 120 "${emulator[@]}" -E "LD_LIBRARY_PATH=$libdir" "$work/check_file" "$work/native/public.pem" \
      "$(native native sign "$work/data.bin")" "$work/data.bin")" = "valid signature"
fi

echo "arm64: $passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
