#!/bin/sh
# SPDX-License-Identifier: ISC
# libquillmar-receiver as its users get it: installed under DESTDIR by
# `cmake --install`, then used from the installed files alone: the C examples
# and a C++ program built with pkg-config (shared and static), a CMake project
# with find_package, and Python's ctypes.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR
set -eu
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
work=$(mktemp -d "$build/capi-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
cc=${CC:-cc}
cxx=${CXX:-c++}

DESTDIR="$work/root" cmake --install "$build" >/dev/null
pc=$(find "$work/root" -name quillmar-receiver.pc)
[ -n "$pc" ] || { echo "no quillmar-receiver.pc installed" >&2; exit 1; }
# The .pc names the install prefix; the tree under DESTDIR is its sysroot.
export PKG_CONFIG_PATH="$(dirname "$pc")" PKG_CONFIG_SYSROOT_DIR="$work/root"
libdir=$(pkg-config --variable=libdir quillmar-receiver)
prefix=$(pkg-config --variable=prefix quillmar-receiver)
for file in "$libdir/libquillmar-receiver.so.1" "$libdir/libquillmar-receiver.a" \
            "$libdir/libquillmar-receiver.so" "$prefix/include/quillmar_receiver.h"; do
  [ -e "$file" ] || { echo "not installed: $file" >&2; exit 1; }
done
soname=$(readelf -d "$libdir/libquillmar-receiver.so.1" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
[ "$soname" = libquillmar-receiver.so.1 ] || { echo "SONAME is '$soname'" >&2; exit 1; }
# Only the interface leaves the library.
if nm -D --defined-only "$libdir/libquillmar-receiver.so.1" | awk '$2 ~ /[TDBRVW]/ {print $3}' |
   grep -v '^quillmar_' | grep -v '^QUILLMAR_RECEIVER_1$'; then
  echo "symbols exported beyond the interface (above)" >&2; exit 1
fi

data="$source/receivers/testdata"
key="$data/keys/p256.pem"
signature=$(python3 -c "import json,sys; c=[r for r in json.load(open(sys.argv[1]))['cases'] if r['key']=='keys/p256.pem' and r['expect']=='valid'][0]; print(c['signature'])" "$data/signatures.json")
release="$data/data/release.bin"

cd "$work"
# The C examples, with pkg-config alone.
$cc -std=c99 -Wall -Wextra -Werror $(pkg-config --cflags quillmar-receiver) \
    "$source/examples/receivers/c/check_file.c" $(pkg-config --libs quillmar-receiver) -o check_file
$cc -std=c99 -Wall -Wextra -Werror $(pkg-config --cflags quillmar-receiver) \
    "$source/examples/receivers/c/check_switch.c" $(pkg-config --libs quillmar-receiver) -o check_switch
export LD_LIBRARY_PATH="$libdir"
[ "$(./check_file "$key" "$signature" "$release")" = "valid signature" ]
if ./check_file "$key" "$signature" "$data/data/changed.bin" >out; then exit 1; fi
[ "$(cat out)" = "invalid signature" ]
if ./check_file "$data/keys/rsa.pem" "$signature" "$release" >out 2>err; then exit 1; fi
[ ! -s out ] && grep -q '^error: ' err

# A C++ program, linked with the shared library and then the static one.
$cxx -std=c++17 -Wall -Wextra -Werror $(pkg-config --cflags quillmar-receiver) "$source/tests/capi/consumer/consumer.cpp" \
     $(pkg-config --libs quillmar-receiver) -o consumer
./consumer "$key" "$signature" "$release" | grep -q ' ok$'
$cxx -std=c++17 -DQUILLMAR_RECEIVER_STATIC $(pkg-config --cflags quillmar-receiver) "$source/tests/capi/consumer/consumer.cpp" \
     -Wl,-Bstatic -lquillmar-receiver -Wl,-Bdynamic -L"$libdir" \
     $(pkg-config --static --libs quillmar-receiver | sed 's/-lquillmar-receiver//') -o consumer_static
if ldd ./consumer_static | grep -q quillmar; then echo "the static build loads the shared library" >&2; exit 1; fi
LD_LIBRARY_PATH= ./consumer_static "$key" "$signature" "$release" | grep -q ' ok$'

# A CMake project with find_package (the sysroot is the .pc's alone: the
# package config finds nettle's .pc on the system).
PKG_CONFIG_SYSROOT_DIR= cmake -S "$source/tests/capi/consumer" -B cmake-build -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build cmake-build >/dev/null
cmake-build/consumer_shared "$key" "$signature" "$release" | grep -q ' ok$'
cmake-build/consumer_static "$key" "$signature" "$release" | grep -q ' ok$'
# The C examples with their own CMakeLists.txt, as the guide shows it.
PKG_CONFIG_SYSROOT_DIR= cmake -S "$source/examples/receivers/c" -B examples-build -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" >/dev/null
cmake --build examples-build >/dev/null
[ "$(examples-build/check_file "$key" "$signature" "$release")" = "valid signature" ]

# Python's ctypes.
/usr/bin/python3 "$source/tests/capi/ctypes_test.py" "$libdir/libquillmar-receiver.so.1" "$data"
echo "installed library: all consumers built and ran"
