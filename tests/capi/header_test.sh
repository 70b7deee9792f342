#!/bin/sh
# SPDX-License-Identifier: ISC
# The header as a C caller's compiler takes it, as C99 with every warning an
# error, under GCC and Clang (where it is here), and as C++: a status ignored
# and the deprecated predicate fail to compile; the same calls used as the
# header asks compile clean.
# Usage: header_test.sh SOURCE_DIR GENERATED_INCLUDE_DIR
set -u
source=$1
generated=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

cat >"$work/good.c" <<'C'
#include <quillmar_receiver.h>
int accepted(const quillmar_keys* keys, const char* signature, const char* state) {
  quillmar_switch_options options = {0};
  quillmar_status status = quillmar_accept_switch(keys, signature, "true", "1797525650", state, &options, NULL, 0);
  return quillmar_status_is_accepted(status) && !quillmar_status_is_error(status);
}
C
# In C++ `{}` is the zero form (`{0}` draws -Wmissing-field-initializers there).
sed 's/= {0}/= {}/' "$work/good.c" >"$work/good.cpp"
cat >"$work/ignored.c" <<'C'
#include <quillmar_receiver.h>
void ignored(const quillmar_keys* keys, const char* signature) {
  quillmar_verify_bytes(keys, signature, "", 0, NULL, 0);
}
C
cat >"$work/deprecated.c" <<'C'
#include <quillmar_receiver.h>
int refused(quillmar_status status) { return quillmar_status_is_verdict(status); }
C

# compiles COMPILER FLAGS... FILE: 0 when the file compiles clean. Compiled
# to an object, since GCC reports an unused result only past its parser.
compiles() {
  "$@" -Wall -Wextra -Werror -pedantic -I"$source/src/capi" -I"$generated" -c -o "$work/out.o" >"$work/out" 2>&1
}
expect() {
  want=$1 name=$2
  shift 2
  if compiles "$@"; then got=clean; else got=fails; fi
  if [ "$got" = "$want" ]; then
    echo "ok: $name $got"
  else
    echo "FAILED: $name $got, expected to be $want:"
    cat "$work/out"
    failed=1
  fi
}

for compiler in cc clang-19; do
  command -v "$compiler" >/dev/null || continue
  expect clean "$compiler: the good form" "$compiler" -std=c99 -x c "$work/good.c"
  expect fails "$compiler: an ignored status" "$compiler" -std=c99 -x c "$work/ignored.c"
  expect fails "$compiler: the deprecated predicate" "$compiler" -std=c99 -x c "$work/deprecated.c"
  expect clean "$compiler: the good form as C++" "$compiler" -std=c++17 -x c++ "$work/good.cpp"
done
# The message of the ignored status names the attribute, not another error.
cc -std=c99 -Wall -Werror -I"$source/src/capi" -I"$generated" -c -o "$work/out.o" -x c "$work/ignored.c" 2>&1 |
  grep -q 'warn_unused_result' || { echo "FAILED: the ignored status is not reported as unused"; failed=1; }
exit $failed
