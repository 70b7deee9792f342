#!/bin/sh
# SPDX-License-Identifier: ISC
# Installs the library under OUT/root (DESTDIR) and builds the C example pair
# against it with pkg-config alone into OUT/bin, for the receivers' side-by-side
# tests (QUILLMAR_C_EXAMPLES=OUT/bin).
# Usage: build_c_examples.sh BUILD_DIR SOURCE_DIR OUT
set -eu
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
out=$3
rm -rf "$out"
mkdir -p "$out/bin"
DESTDIR="$out/root" cmake --install "$build" >/dev/null
pc=$(find "$out/root" -name quillmar-receiver.pc)
# The .pc names the install prefix; the tree under DESTDIR is its sysroot.
export PKG_CONFIG_PATH="$(dirname "$pc")" PKG_CONFIG_SYSROOT_DIR="$out/root"
libdir=$(pkg-config --variable=libdir quillmar-receiver)
for program in check_file check_switch; do
  # The run path stands in for the system's library folder the package installs into.
  ${CC:-cc} -std=c99 -Wall -Wextra -Werror $(pkg-config --cflags quillmar-receiver) \
    "$source/examples/receivers/c/$program.c" $(pkg-config --libs quillmar-receiver) \
    -Wl,-rpath,"$libdir" -o "$out/bin/$program"
done
