#!/bin/sh
# SPDX-License-Identifier: ISC
# The library's ABI against the baseline of its first release kept in
# src/capi/abi/: a change that breaks callers (a function gone, a parameter or
# a structure changed) fails, unless the SONAME moved with it. Additions pass
# and are shown. Needs abigail-tools and a build with debug information.
# Usage: abi_test.sh LIBRARY SOURCE_DIR GENERATED_INCLUDE_DIR
set -u
library=$1
source=$2
generated=$3
baseline="$source/src/capi/abi/libquillmar-receiver.so.1.abi"
soname=$(readelf -d "$library" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
if [ "$soname" != libquillmar-receiver.so.1 ]; then
  echo "SONAME is $soname: the baseline of libquillmar-receiver.so.1 no longer applies; keep one for $soname"
  exit 0
fi
abidiff --headers-dir2 "$source/src/capi" --headers-dir2 "$generated" --no-show-locs "$baseline" "$library"
status=$?
# abidiff's status is a bit set: 1 an error, 2 a usage error, 4 a change, 8 a change that breaks callers.
if [ $((status & 11)) -ne 0 ]; then
  echo "the ABI of libquillmar-receiver.so.1 breaks callers (abidiff status $status); move the SONAME or undo the change"
  exit 1
fi
echo "ABI of libquillmar-receiver.so.1: compatible with the baseline"
