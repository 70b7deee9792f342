#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Builds the nettle (with hogweed) that the static programs link, for one
# TARGET:
#   linux-x86_64    the fully static Linux program (release, dev and bench
#                   builds): nettle only; GMP is Debian's static libgmp.a.
#   windows-x86_64  quillmar.exe and the C library's DLL, with mingw-w64:
#                   nettle and GMP, which Debian packages for Linux only.
# nettle is 3.10.1 from Debian 13's (trixie) source package on every release:
# from 3.9 on nettle's SHA-256 compresses many blocks per call, which makes a
# large file hash at the speed of the SHA instructions (3.8 calls its SHA-NI
# code once per 64-byte block). GMP, for Windows, is Debian 12's (bookworm)
# 6.2.1, as the Linux program links. apt fetches them from the archive this
# machine's apt already uses, through `deb-src` entries and state folders of
# the build's own, never touching the machine's apt set-up; it checks the
# archive's signature and every file's hash, and the .dsc files must also have
# the hashes pinned below.
#
# Both are configured with --enable-fat: one library for every x86-64
# processor that picks the fastest code (SHA instructions, wider multipliers)
# when the program starts. GMP is the full library: mini-GMP's arithmetic
# takes time that depends on the numbers it works on.
#
# The result is kept outside the work tree, in
# ${XDG_CACHE_HOME:-~/.cache}/quillmar/crypto-libs/TARGET-VERSIONS-KEY/, where
# KEY hashes the target, the pinned sources, this script and the compiler, so
# that every clone on the machine shares one build and a change to any of
# them builds afresh. An entry is built in a temporary folder and renamed
# into place whole, under a lock, so a half-built one is never used.
# Prints the entry's folder (lib/, include/, lib/pkgconfig/) on standard
# output, and the progress on standard error. For windows-x86_64 it also
# points build/windows-libs/current at it, where the cmake toolchain file
# looks.
# Usage: scripts/build-crypto-libs.sh TARGET (run by CMake for
# linux-x86_64 and by `make windows-build` for windows-x86_64)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
target=${1:-}

nettle_version=3.10.1-1
nettle_suite=trixie
nettle_dsc=7b440850ce04b341363f3f5e23dfb9f96ebf7d52e0ef7ba2d07120c90ca61b3c
gmp_version=2:6.2.1+dfsg1-1.1
gmp_suite=bookworm
gmp_dsc=2831ed4f83bc3304c2403474b335652ab2dc507cd517de44414d9142171748f0
jobs=2
case $target in
  linux-x86_64)
    host=x86_64-linux-gnu cc=gcc packages=(nettle) suites=($nettle_suite)
    name=$target-nettle-${nettle_version}
    # As the program is built: position-independent for its static-pie
    # link, with the stack protector, stack-clash probes and CET (nettle's
    # assembly marks itself for CET when __CET__ is defined, so the program
    # keeps its IBT and SHSTK property) and fortified calls.
    cflags="-O2 -fPIC -fstack-protector-strong -fstack-clash-protection -fcf-protection -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2"
    ;;
  windows-x86_64)
    # The compiler the toolchain file names for the program.
    host=x86_64-w64-mingw32 cc=x86_64-w64-mingw32-gcc-posix packages=(gmp nettle)
    suites=($gmp_suite $nettle_suite)
    name=$target-nettle-${nettle_version}_gmp-${gmp_version#*:}
    cflags="-O2"
    ;;
  *)
    echo "usage: scripts/build-crypto-libs.sh linux-x86_64|windows-x86_64" >&2
    exit 2
    ;;
esac

cache=${XDG_CACHE_HOME:-$HOME/.cache}/quillmar/crypto-libs
key=$({
  echo "$target $nettle_version $nettle_dsc"
  [[ $target == linux-* ]] || echo "$gmp_version $gmp_dsc"
  sha256sum <"$0"
  "$cc" --version | head -n 1
} | sha256sum | cut -c1-16)
prefix=$cache/$name-$key
finish() {
  if [[ $target == windows-* ]]; then
    mkdir -p "$root/build/windows-libs"
    ln -sfn "$prefix" "$root/build/windows-libs/current"
  fi
  echo "$prefix"
}
usable() { [[ -f $prefix/lib/libnettle.a && -f $prefix/lib/libhogweed.a && -f $prefix/lib/pkgconfig/hogweed.pc ]]; }
if usable; then
  finish
  exit 0
fi
mkdir -p "$cache"
# One build of an entry at a time; whoever waited finds it built.
exec 9>"$cache/.lock-$name-$key"
flock 9
if usable; then
  finish
  exit 0
fi

work=$(mktemp -d "$cache/.build-$name.XXXXXX")
trap 'rm -rf "$work"' EXIT
stage=$work/prefix
mkdir -p "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/src"
log=$work/build.log
echo "building nettle $nettle_version for $target (log: $log)" >&2
step() {  # LABEL COMMAND...: runs one step into the log; on failure shows its end
  echo "  $1" >&2
  shift
  if ! "$@" >>"$log" 2>&1; then
    echo "build-crypto-libs: failed; the end of $log:" >&2
    tail -n 30 "$log" >&2
    cp "$log" "$cache/failed-$name.log"
    echo "build-crypto-libs: the whole log is $cache/failed-$name.log" >&2
    exit 1
  fi
}

# The archive the machine's apt uses for Debian (a mirror, a proxy, a local
# copy): its entries for the suites needed where it has them, else those for
# this machine's own release; Debian's mirrors carry every supported release
# in one archive. Their own options (a signed-by, trusted=yes) are dropped:
# Debian's archive keys alone vouch for the sources, and
# debian-archive-keyring holds both releases' keys on either.
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
sources=$work/apt/sources.list
own=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
uris=$(for suite in "${suites[@]}" $own; do scripts/apt-archives.sh "$suite"; done | cut -d' ' -f1 | awk '!seen[$0]++')
for uri in $uris; do
  for suite in "${suites[@]}"; do
    echo "deb-src [signed-by=$keyring] $uri $suite main"
  done
done >"$sources"
if [[ ! -s $sources ]]; then
  echo "build-crypto-libs: no apt entry for Debian ${suites[*]} main, nor for this machine's release (${own:-unknown}): nettle's and GMP's sources come from the archive apt uses" >&2
  exit 1
fi

apt=(apt-get -q
  -o "Dir::Etc::SourceList=$sources"
  -o Dir::Etc::SourceParts=/dev/null
  -o "Dir::State::Lists=$work/apt/lists"
  -o "Dir::Cache=$work/apt/cache"
  -o Debug::NoLocking=1)
step "fetching the source packages" "${apt[@]}" update
wanted=("nettle=$nettle_version")
[[ $target == linux-* ]] || wanted=("gmp=$gmp_version" "${wanted[@]}")
(cd "$work/src" && step "checking and unpacking them" "${apt[@]}" source "${wanted[@]}")
check_dsc() {  # PACKAGE VERSION SHA256
  local dsc
  dsc=$(echo "$work/src/${1}_${2#*:}.dsc")
  if [[ $(sha256sum <"$dsc" | cut -d' ' -f1) != "$3" ]]; then
    echo "build-crypto-libs: $(basename "$dsc") is not the one pinned in $0" >&2
    exit 1
  fi
}
check_dsc nettle "$nettle_version" "$nettle_dsc"
[[ $target == linux-* ]] || check_dsc gmp "$gmp_version" "$gmp_dsc"

# Nothing of the build folder or the time of the build may reach a program:
# it is rebuilt byte for byte from any checkout.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-0}
map="-ffile-prefix-map=$work=."
unset CFLAGS CPPFLAGS LDFLAGS CC CXX

if [[ $target == windows-* ]]; then
  gmp_source=$(echo "$work"/src/gmp-*/)
  # Debian's source leaves out the manual, and its patch takes doc/Makefile
  # out of configure.ac; the build system is generated again from that.
  (cd "$gmp_source" && step "GMP: generating its build system" autoreconf -fi)
  mkdir -p "$work/gmp-build"
  # GMP picks its own compiler flags for the target; CPPFLAGS leaves them be.
  (cd "$work/gmp-build" && step "GMP: configuring" "$gmp_source/configure" --host=$host \
    --prefix="$stage" --enable-fat --disable-shared --enable-static CC="$cc" CPPFLAGS="$map")
  step "GMP: building" make -C "$work/gmp-build" -j $jobs
  step "GMP: installing" make -C "$work/gmp-build" install
  gmp_flags=(CPPFLAGS="-I$stage/include" LDFLAGS="-L$stage/lib")
else
  gmp_flags=()
fi

nettle_source=$(echo "$work"/src/nettle-*/)
mkdir -p "$work/nettle-build"
(cd "$work/nettle-build" && step "nettle: configuring" "$nettle_source/configure" --host=$host \
  --prefix="$stage" --libdir="$stage/lib" --enable-fat --disable-shared --disable-documentation \
  --disable-openssl CC="$cc" CFLAGS="$cflags $map" "${gmp_flags[@]}")
step "nettle: building" make -C "$work/nettle-build" -j $jobs
step "nettle: installing" make -C "$work/nettle-build" install

# The .pc files name the folder they lie in, not the one they were built
# for, so the entry may be renamed; libtool's .la files name it for good.
for pc in "$stage"/lib/pkgconfig/*.pc; do
  sed -i 's|^prefix=.*|prefix=${pcfiledir}/../..|; s|^exec_prefix=.*|exec_prefix=${prefix}|; s|^libdir=.*|libdir=${exec_prefix}/lib|; s|^includedir=.*|includedir=${prefix}/include|' "$pc"
done
rm -f "$stage"/lib/*.la
mv "$stage" "$prefix"
echo "nettle $nettle_version for $target is in $prefix" >&2
finish
