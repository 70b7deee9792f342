#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Runs inside the fresh system of scripts/deb-install-check.sh once the three
# packages are installed, from a folder holding the C examples and the C++
# consumer: builds programs against the installed library as its users do,
# with the signatures and switches of the installed quillmar, and checks
# what each prints. Each step that passes prints a line "ok: …".
set -euo pipefail
cd "$(dirname "$0")"
ok() { echo "ok: $*"; }
fail() { echo "FAILED: $*" >&2; exit 1; }
expect() {  # WHAT EXPECTED ACTUAL
  [[ $3 == "$2" ]] || fail "$1: printed '$3', expected '$2'"
  ok "$1: $3"
}

multiarch=$(gcc -print-multiarch)
libdir=/usr/lib/$multiarch
# ldconfig and the loader may name it through /lib, a link to /usr/lib.
loaded="=> (/usr)?/lib/$multiarch/libquillmar-receiver\.so\.1$"
# The packages hold the files, ldconfig's trigger ran, and the pkg-config
# file names the multiarch folder.
owner() { dpkg -S "$1" | cut -d: -f1; }
expect "the library's package" libquillmar-receiver1 "$(owner "$libdir/libquillmar-receiver.so.1")"
expect "the .pc's package" libquillmar-receiver-dev "$(owner "$libdir/pkgconfig/quillmar-receiver.pc")"
ldconfig -p | grep -Eq "^\s*libquillmar-receiver\.so\.1 .*$loaded" || fail "ldconfig's cache lacks the library"
ok "ldconfig's cache has the library"
expect "pkg-config's libdir" "$libdir" "$(realpath -m "$(pkg-config --variable=libdir quillmar-receiver)")"
expect "pkg-config's version" "$(dpkg-query -W -f '${Version}' libquillmar-receiver-dev)" \
  "$(pkg-config --modversion quillmar-receiver)"

# A release file and a switch, made by the installed program.
mkdir keys
(cd keys && quillmar generate >/dev/null)
echo "release 1" >release.bin
signature=$(quillmar sign -k keys/private.pem release.bin)
cp release.bin changed.bin
echo "changed" >>changed.bin
switch=$(quillmar sign-switcher -k keys/private.pem true)
switch_signature=$(sed -n 's/^signagure: //p' <<<"$switch")
timestamp=$(sed -n 's/^timestamp: //p' <<<"$switch")

# C, with pkg-config alone, as the examples' own build line says.
cc -Wall -Wextra -Werror check_file.c $(pkg-config --cflags --libs quillmar-receiver) -o check_file
cc -Wall -Wextra -Werror check_switch.c $(pkg-config --cflags --libs quillmar-receiver) -o check_switch
ldd ./check_file | grep -Eq "libquillmar-receiver\.so\.1 ${loaded%$} " || fail "check_file does not load the packaged library"
expect "C check_file, the signed release" "valid signature" "$(./check_file keys/public.pem "$signature" release.bin)"
status=0
line=$(./check_file keys/public.pem "$signature" changed.bin) || status=$?
expect "C check_file, a changed release (status $status)" "invalid signature" "$line"
[[ $status -eq 1 ]] || fail "check_file's status for a changed release: $status"
expect "C check_switch, a new switch" "accepted: true at $timestamp" \
  "$(./check_switch keys/public.pem "$switch_signature" true "$timestamp" state)"
expect "the state file" "$timestamp" "$(cat state)"
status=0
line=$(./check_switch keys/public.pem "$switch_signature" true "$timestamp" state) || status=$?
expect "C check_switch, the same switch again (status $status)" \
  "not newer than the last accepted switch ($timestamp)" "$line"
[[ $status -eq 1 ]] || fail "check_switch's status for a replayed switch: $status"

# C++, with pkg-config.
g++ -std=c++17 -Wall -Wextra -Werror consumer/consumer.cpp $(pkg-config --cflags --libs quillmar-receiver) -o consumer_cxx
version=$(pkg-config --modversion quillmar-receiver)
expect "C++ consumer" "$version $version ok" "$(./consumer_cxx keys/public.pem "$signature" release.bin)"

# CMake, with find_package: the shared and the static library.
cmake -S consumer -B cmake-build >/dev/null
cmake --build cmake-build >/dev/null
ldd cmake-build/consumer_shared | grep -Eq "libquillmar-receiver\.so\.1 ${loaded%$} " ||
  fail "the CMake project's program does not load the packaged library"
expect "CMake quillmar::receiver" "$version $version ok" "$(cmake-build/consumer_shared keys/public.pem "$signature" release.bin)"
expect "CMake quillmar::receiver_static" "$version $version ok" \
  "$(cmake-build/consumer_static keys/public.pem "$signature" release.bin)"

# A fully static program: what `pkg-config --static` names (nettle, GMP, the
# C++ runtime) comes with the development package's dependencies.
cc -static -Wall -Wextra -Werror check_file.c $(pkg-config --static --cflags --libs quillmar-receiver) -o check_file_static
ldd ./check_file_static >/dev/null 2>&1 && fail "check_file_static is not static"
expect "static check_file, the signed release" "valid signature" \
  "$(./check_file_static keys/public.pem "$signature" release.bin)"
