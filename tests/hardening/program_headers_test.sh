#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Reads a built program's headers and fails when a protection is missing.
#   program_headers_test.sh elf PROGRAM ARCHIVE...
#     A Linux program: position-independent (ELF type DYN), RELRO, immediate
#     binding, a stack that cannot execute, and with QUILLMAR_EXPECT_NEEDED
#     set exactly those shared libraries needed ("none": fully static, without
#     a program interpreter); and our own objects (the ARCHIVEs;
#     libc, nettle and GMP bring their own references) call the stack protector
#     and fortified libc functions and carry the CET (IBT and SHSTK) note.
#   program_headers_test.sh pe PROGRAM.exe
#     The Windows program: ASLR with high entropy and DEP.
set -uo pipefail

missing=0
expect() {  # DESCRIPTION COMMAND...: one property, reported either way
  if "${@:2}" >/dev/null 2>&1; then
    echo "ok: $1"
  else
    echo "MISSING: $1"
    missing=$((missing + 1))
  fi
}
has() { grep -Eq "$1" <<<"$2"; }
lacks() { ! grep -Eq "$1" <<<"$2"; }

# The tools' errors are not shown (a missing one would end the test silently):
# it is named instead.
need() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "program_headers_test: $tool is missing (make test installs it)"; exit 2; }
  done
}

case ${1:-} in
elf)
  need readelf nm
  program=$2
  shift 2
  header=$(readelf -hW "$program") || exit 2
  segments=$(readelf -lW "$program") || exit 2
  dynamic=$(readelf -dW "$program") || exit 2
  expect "position-independent (type DYN)" has '^ *Type: +DYN ' "$header"
  expect "RELRO segment" has '^ *GNU_RELRO ' "$segments"
  expect "immediate binding (FLAGS BIND_NOW)" \
    has '\(FLAGS\) .*BIND_NOW' "$dynamic"
  expect "immediate binding (FLAGS_1 NOW)" has '\(FLAGS_1\) .*NOW' "$dynamic"
  expect "non-executable stack" has '^ *GNU_STACK( +[^ ]+){5} +RW ' "$segments"
  # A program that links its libraries in must need no shared library but
  # those named: every other one would cost each start its loading. The
  # dynamic loader is there anyway (libgcc's unwinder asks it for objects).
  if [ "${QUILLMAR_EXPECT_NEEDED:-}" = none ]; then
    expect "fully static: no program interpreter" lacks '^ *INTERP ' "$segments"
    expect "fully static: no shared library needed" lacks '\(NEEDED\)' "$dynamic"
  elif [ -n "${QUILLMAR_EXPECT_NEEDED:-}" ]; then
    needed=$(sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' <<<"$dynamic" | grep -v '^ld-' | sort | tr '\n' ' ')
    expect "shared libraries needed: ${needed:-none} (expected: $QUILLMAR_EXPECT_NEEDED)" \
      test "$needed" = "$QUILLMAR_EXPECT_NEEDED "
  fi

  [ $# -gt 0 ] || { echo "no archives of our own objects given" >&2; exit 2; }
  undefined=$(nm -u "$@" 2>/dev/null) || exit 2
  expect "our objects call __stack_chk_fail" has ' U __stack_chk_fail$' "$undefined"
  expect "our objects call fortified functions (__*_chk)" has ' U __[a-z0-9_]+_chk$' "$undefined"
  # Every object of ours must have been built for CET: one without the note
  # would turn the program's landing-pad protection off. CET is x86's.
  if has 'Machine: +Advanced Micro Devices X86-64' "$header"; then
    notes=$(readelf -nW "$@" 2>/dev/null) || exit 2
    objects=$(grep -c '^File: ' <<<"$notes")
    marked=$(grep -c 'x86 feature: IBT, SHSTK' <<<"$notes")
    expect "CET note on all $objects of our objects ($marked have it)" test "$objects" -gt 0 -a "$objects" -eq "$marked"
  fi
  ;;
pe)
  need x86_64-w64-mingw32-objdump
  headers=$(x86_64-w64-mingw32-objdump -p "$2") || exit 2
  flags=$(sed -n 's/^DllCharacteristics[[:space:]]*\([0-9a-fA-F]*\).*/\1/p' <<<"$headers")
  flags=$((16#${flags:-0}))
  expect "ASLR (DYNAMIC_BASE)" test $((flags & 0x40)) -ne 0
  expect "high-entropy ASLR (HIGH_ENTROPY_VA)" test $((flags & 0x20)) -ne 0
  expect "DEP (NX_COMPAT)" test $((flags & 0x100)) -ne 0
  expect "relocations kept for ASLR" lacks 'RELOCS_STRIPPED' "$headers"
  ;;
*)
  echo "usage: $0 elf PROGRAM ARCHIVE... | pe PROGRAM.exe" >&2
  exit 2
  ;;
esac
[ "$missing" -eq 0 ]
