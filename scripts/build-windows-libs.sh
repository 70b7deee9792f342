#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Builds the libraries quillmar.exe links statically, nettle (with hogweed)
# and GMP, for 64-bit Windows with mingw-w64. Debian packages them for Linux
# only, so they come from Debian's source packages of the very versions the
# Linux program links on Debian 12 (bookworm), on every release: the Windows
# program is the same from a Debian 12 and a Debian 13 machine. apt fetches
# them from the archive this machine's apt already uses, through `deb-src`
# entries and state folders of the build's own under build/, never touching
# the machine's apt set-up, and checks the archive's signature and every
# file's hash on the way.
#
# Both are configured with --enable-fat: one library for every x86-64
# processor that picks the fastest code (SHA instructions, wider multipliers)
# when the program starts. GMP is the full library: mini-GMP's arithmetic
# takes time that depends on the numbers it works on.
#
# The result is installed in build/windows-libs/<versions>/ and kept: a second
# run finds its stamp, written last, and returns at once. The cmake toolchain
# file finds it through build/windows-libs/current.
# Usage: scripts/build-windows-libs.sh (run by `make windows-build`)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

nettle_version=3.8.1-2
gmp_version=2:6.2.1+dfsg1-1.1
host=x86_64-w64-mingw32
# The compiler the toolchain file names for the program.
cc=$host-gcc-posix
jobs=2

libs=$root/build/windows-libs
name=nettle-${nettle_version}_gmp-${gmp_version#*:}
prefix=$libs/$name
stamp=$prefix/.built
if [[ -f $stamp ]]; then
  ln -sfn "$name" "$libs/current"
  exit 0
fi

# Whatever an earlier run left half done goes; the build starts from nothing.
work=$libs/work
rm -rf "$work" "$prefix" "$libs/current"
mkdir -p "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/src"
log=$work/build.log
echo "building nettle $nettle_version and GMP $gmp_version for $host (log: $log)"
step() {  # LABEL COMMAND...: runs one step into the log; on failure shows its end
  echo "  $1"
  shift
  if ! "$@" >>"$log" 2>&1; then
    echo "build-windows-libs: failed; the end of $log:" >&2
    tail -n 30 "$log" >&2
    exit 1
  fi
}

# The archive the machine's apt uses for Debian (a mirror, a proxy, a local
# copy): its entries for bookworm where it has them; on a machine of another
# release, the entries for its own release, which serve bookworm from the
# same archive (Debian's mirrors carry every supported release). Their own
# options (a signed-by, trusted=yes) are dropped: Debian's archive keys alone
# vouch for the sources, and debian-archive-keyring holds bookworm's keys on
# the releases after it too.
suite=bookworm
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
sources=$work/apt/sources.list
own=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
uris=$(scripts/apt-archives.sh $suite | cut -d' ' -f1)
if [[ -z $uris && -n $own ]]; then
  uris=$(scripts/apt-archives.sh "$own" | cut -d' ' -f1)
fi
for uri in $uris; do
  echo "deb-src [signed-by=$keyring] $uri $suite main"
done >"$sources"
if [[ ! -s $sources ]]; then
  echo "build-windows-libs: no apt entry for Debian $suite main, nor for this machine's release (${own:-unknown}): nettle's and GMP's sources come from the archive apt uses" >&2
  exit 1
fi

apt=(apt-get -q
  -o "Dir::Etc::SourceList=$sources"
  -o Dir::Etc::SourceParts=/dev/null
  -o "Dir::State::Lists=$work/apt/lists"
  -o "Dir::Cache=$work/apt/cache"
  -o Debug::NoLocking=1)
step "fetching the source packages" "${apt[@]}" update
(cd "$work/src" && step "checking and unpacking them" \
  "${apt[@]}" source "nettle=$nettle_version" "gmp=$gmp_version")

# Nothing of the build folder or the time of the build may reach the
# program: it is rebuilt byte for byte from any checkout.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-0}
# The sources, the build folders and the prefix all lie under $libs.
map="-ffile-prefix-map=$libs=."
unset CFLAGS CPPFLAGS LDFLAGS CC CXX

gmp_source=$(echo "$work"/src/gmp-*/)
# Debian's source leaves out the manual, and its patch takes doc/Makefile out
# of configure.ac; the build system is generated again from that.
(cd "$gmp_source" && step "GMP: generating its build system" autoreconf -fi)
mkdir -p "$work/gmp-build"
# GMP picks its own compiler flags for the target; CPPFLAGS leaves them be.
(cd "$work/gmp-build" && step "GMP: configuring" "$gmp_source/configure" --host=$host \
  --prefix="$prefix" --enable-fat --disable-shared --enable-static CC="$cc" CPPFLAGS="$map")
step "GMP: building" make -C "$work/gmp-build" -j $jobs
step "GMP: installing" make -C "$work/gmp-build" install

nettle_source=$(echo "$work"/src/nettle-*/)
mkdir -p "$work/nettle-build"
(cd "$work/nettle-build" && step "nettle: configuring" "$nettle_source/configure" --host=$host \
  --prefix="$prefix" --enable-fat --disable-shared --disable-documentation --disable-openssl \
  CC="$cc" CFLAGS="-O2 $map" CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib")
step "nettle: building" make -C "$work/nettle-build" -j $jobs
step "nettle: installing" make -C "$work/nettle-build" install

# The .pc files name the folder they lie in, not the one they were built
# for, so the prefix may move with the checkout.
for pc in "$prefix"/lib/pkgconfig/*.pc; do
  sed -i 's|^prefix=.*|prefix=${pcfiledir}/../..|' "$pc"
done
rm -rf "$work"
touch "$stamp"
ln -sfn "$name" "$libs/current"
echo "nettle and GMP for $host are in $prefix"
