#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# The static program's SHA-256 is the pinned nettle's: its SHA-NI code that
# compresses many blocks per call is linked in, nettle picks it on a processor
# that has the SHA instructions, and a signature made through the portable C
# code (NETTLE_FAT_OVERRIDE=none) verifies through the SHA-NI code and the
# other way round, on a file of many read buffers.
# Usage: sha256_code_test.sh PROGRAM (exit 77: the processor has no SHA-NI)
set -euo pipefail
program=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

symbols=$(nm "$program")
grep -q ' _nettle_sha256_compress_n_sha_ni$' <<<"$symbols" ||
  fail "the program has no _nettle_sha256_compress_n_sha_ni: not linked against nettle 3.9 or later"
"$program" generate >/dev/null
head -c 3000001 /dev/urandom >data.bin
fast=$("$program" sign data.bin)
portable=$(NETTLE_FAT_OVERRIDE=none "$program" sign data.bin)
[ "$("$program" verify -s "$portable" data.bin)" = "The signature is valid" ] ||
  fail "the C code's signature does not verify through the default code"
[ "$(NETTLE_FAT_OVERRIDE=none "$program" verify -s "$fast" data.bin)" = "The signature is valid" ] ||
  fail "the default code's signature does not verify through the C code"
grep -qw sha_ni /proc/cpuinfo || { echo "SKIP: this processor has no SHA-NI"; exit 77; }
choice=$(NETTLE_FAT_VERBOSE=1 "$program" sign data.bin 2>&1 >/dev/null)
grep -q 'using sha_ni instructions' <<<"$choice" || fail "nettle did not take its SHA-NI code: $choice"
echo "ok: nettle takes its SHA-NI code, and it agrees with the C code"
