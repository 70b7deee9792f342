#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Builds, from one build, the three Debian packages the way Debian builds its
# own: dist/quillmar_VERSION_ARCH.deb (the program), and the C library as C
# libraries ship, dist/libquillmar-receiver1_VERSION_ARCH.deb (the shared
# library, with its symbols file) and
# dist/libquillmar-receiver-dev_VERSION_ARCH.deb (header, link, static
# library, pkg-config file, CMake package, the C examples and the guide). Everything links the system's
# nettle and GMP, so a security update of either reaches it; it is compiled
# with Debian's flags (dpkg-buildflags: PIE, stack protector, fortify, full
# RELRO) and stripped, and Depends is read off it by dpkg-shlibdeps. The
# library's exports are held to packaging/debian/libquillmar-receiver1.symbols
# by dpkg-gensymbols: one added or removed without that file changing fails
# the build. With SOURCE_DATE_EPOCH fixed, any checkout builds the same bytes.
# With ARCH (arm64) it cross-builds for that Debian architecture, as
# `dpkg-buildpackage --host-arch` would: Debian's cross compiler, the arm64
# nettle and GMP installed beside this machine's (multiarch), the flags and
# dependencies Debian gives that architecture.
# Usage: scripts/build-deb.sh VERSION [ARCH] (`make package [ARCH=arm64]` runs it).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
version=$1
arch=${2:-$(dpkg --print-architecture)}
preset=package
if [[ $arch != "$(dpkg --print-architecture)" ]]; then
  [[ $arch == arm64 ]] || { echo "build-deb: cannot cross-build for $arch; arm64 is the one foreign architecture" >&2; exit 1; }
  preset=package-$arch
  # dpkg-buildflags, dpkg-gensymbols and dpkg-shlibdeps read the host
  # architecture from these, as they do under dpkg-buildpackage --host-arch.
  export CC=aarch64-linux-gnu-gcc
  eval "$(dpkg-architecture -a "$arch" -s)"
fi
tool_prefix=
[[ $(dpkg-architecture -qDEB_HOST_ARCH) == "$(dpkg-architecture -qDEB_BUILD_ARCH)" ]] ||
  tool_prefix=$(dpkg-architecture -qDEB_HOST_GNU_TYPE)-
: "${SOURCE_DATE_EPOCH:?set it to the time of the last commit, as make package does}"
export SOURCE_DATE_EPOCH

changelog_version=$(dpkg-parsechangelog -l packaging/debian/changelog -S Version)
if [[ $changelog_version != "$version" ]]; then
  echo "build-deb: packaging/debian/changelog ends at $changelog_version but the program is $version;" \
    "add a changelog entry" >&2
  exit 1
fi

# The library goes where Debian keeps each architecture's libraries, so the
# amd64 and arm64 packages install side by side (Multi-Arch: same).
libdir=usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
# dpkg-buildflags maps the folder it runs in to "." (its fixfilepath feature),
# which is why this runs from the checkout.
buildflags() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
cmake --preset "$preset" -DCMAKE_CXX_FLAGS="$(buildflags CPPFLAGS) $(buildflags CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(buildflags LDFLAGS)" -DCMAKE_SHARED_LINKER_FLAGS="$(buildflags LDFLAGS)" \
  -DCMAKE_INSTALL_LIBDIR="${libdir#usr/}"
cmake --build --preset "$preset"

# dpkg-shlibdeps and dpkg-gensymbols want each package's tree (known by its
# DEBIAN folder) at debian/PACKAGE beside a debian/control that names the
# packages. The build installs into debian/tmp, as debhelper's builds do,
# and the packages take their files from there.
build=build/$preset
debian=$root/$build/debian
tree=$debian/tmp
lib=libquillmar-receiver1
dev=libquillmar-receiver-dev
packages=(quillmar "$lib" "$dev")
rm -rf "$debian"
DESTDIR=$tree cmake --install "$build" >/dev/null
take() {  # PACKAGE PATH...: moves each PATH of the installed tree into PACKAGE
  local package=$1 path
  shift
  for path; do
    mkdir -p "$debian/$package/$(dirname "$path")"
    mv "$tree/$path" "$debian/$package/$path"
  done
}
so=libquillmar-receiver.so
take "$lib" "$libdir/$so.1" "$libdir/$so.$version"
take "$dev" usr/include "$libdir/$so" "$libdir/libquillmar-receiver.a" "$libdir/pkgconfig" "$libdir/cmake"
# The -dev package carries the C examples and the receivers' guide too (a
# copy of the program's), since a C programmer may install it alone.
devdoc=$debian/$dev/usr/share/doc/$dev
mkdir -p "$devdoc"
cp -r "$tree/usr/share/doc/quillmar/examples/receivers/c" "$devdoc/examples"
gzip -9n -c "$tree/usr/share/doc/quillmar/docs/receivers.md" >"$devdoc/receivers.md.gz"
# The program's package takes the rest; a library file that went to none of
# the library packages would otherwise ship with the program.
rmdir "$tree/$libdir" "$tree/usr/lib" || {
  echo "build-deb: files installed under /usr/lib that no package takes:" >&2
  find "$tree/usr/lib" >&2
  exit 1
}
mv "$tree" "$debian/quillmar"

# Stripped as dh_strip strips: the programs and the shared library of what a
# program does not need at run time, the static library of debug sections
# only (its objects keep the symbols a link needs), with ar's fixed times.
strip=("${tool_prefix}strip" --remove-section=.comment --remove-section=.note)
programs=("$debian/quillmar/usr/bin/quillmar" "$debian/quillmar/usr/libexec/quillmar/quillmar-pkcs11-helper")
"${strip[@]}" --strip-unneeded "${programs[@]}" "$debian/$lib/$libdir/$so.$version"
"${strip[@]}" --strip-debug --enable-deterministic-archives "$debian/$dev/$libdir/libquillmar-receiver.a"

doc=$debian/quillmar/usr/share/doc/quillmar
gzip -9n "$debian/quillmar/usr/share/man/man1/quillmar.1"
# The guides are compressed as Debian's policy asks of documentation; the
# examples stay as they are, to be run or copied.
gzip -9n "$doc/README.md" "$doc"/docs/*.md "$doc/receivers/go/README.md"
for package in "${packages[@]}"; do
  # Each package carries its own copyright and changelog, as the policy asks.
  mkdir -p "$debian/$package/usr/share/doc/$package"
  gzip -9n -c packaging/debian/changelog >"$debian/$package/usr/share/doc/$package/changelog.gz"
  cp packaging/debian/copyright "$debian/$package/usr/share/doc/$package/copyright"
  find "$debian/$package" -type d -exec chmod 0755 {} +
  find "$debian/$package" -type f -exec chmod 0644 {} +
  mkdir -m 0755 "$debian/$package/DEBIAN"
done
chmod 0755 "${programs[@]}"

printf 'Source: quillmar\n' >"$build/debian/control"
printf '\nPackage: %s\nArchitecture: any\n' "${packages[@]}" >>"$build/debian/control"

# The symbols file dpkg-shlibdeps reads off the library for the programs
# that link it: checked against the library's exports at the strictest
# level (-c4: any symbol or library added or lost fails), and written with
# each symbol's first version, as in the repository.
symbols_differ() {
  echo "build-deb: the library's exports differ from packaging/debian/$lib.symbols (above): a symbol" \
    "added or removed needs the file changed with it" >&2
  exit 1
}
(cd "$build" && dpkg-gensymbols -p"$lib" -P"debian/$lib" -v"$version" -c4 \
  -I"$root/packaging/debian/$lib.symbols" -e"debian/$lib/$libdir/$so.$version") || symbols_differ
# dpkg-gensymbols counts a symbol as lost only in a version after the one
# the file gives it, so while that is the version being built the names are
# compared here: the file's against those the library exports.
symbol_names() { awk '/^ / { print $1 }' "$@" | LC_ALL=C sort; }
diff -u --label "packaging/debian/$lib.symbols" --label "the library's exports" \
  <(symbol_names "packaging/debian/$lib.symbols") <(cd "$build" &&
  dpkg-gensymbols -q -p"$lib" -P"debian/$lib" -v"$version" -O -e"debian/$lib/$libdir/$so.$version" | symbol_names) >&2 ||
  symbols_differ
echo "libquillmar-receiver 1 $lib (>= $version)" >"$debian/$lib/DEBIAN/shlibs"
# Debian's policy: a package with a shared library in ldconfig's folders
# has ldconfig run once dpkg is done.
echo 'activate-noawait ldconfig' >"$debian/$lib/DEBIAN/triggers"

shlibs_depends() {  # FILE...: the Depends dpkg-shlibdeps reads off FILEs
  local depends
  depends=$(cd "$build" && dpkg-shlibdeps -O "${@/#/-e}" | sed -n 's/^shlibs:Depends=//p')
  [[ -n $depends ]] || { echo "build-deb: dpkg-shlibdeps found no dependencies of $*" >&2; exit 1; }
  echo "$depends"
}
declare -A depends
depends[quillmar]=$(shlibs_depends debian/quillmar/usr/bin/quillmar \
  debian/quillmar/usr/libexec/quillmar/quillmar-pkcs11-helper)
depends[$lib]=$(shlibs_depends "debian/$lib/$libdir/$so.$version")
depends[$dev]=

mkdir -p dist
for package in "${packages[@]}"; do
  stage=$debian/$package
  # Installed-Size counted as dpkg-gencontrol does: each file's KiB rounded
  # up, one KiB for each directory.
  installed_size=$(cd "$stage" && find . -path ./DEBIAN -prune -o \( -type f -printf '%s\n' \) -o \( ! -type f -printf '1\n' \) |
    awk '{ total += int(($1 + 1023) / 1024) } END { print total }')
  sed -e "s/@VERSION@/$version/g" -e "s/@ARCH@/$arch/" -e "s/@INSTALLED_SIZE@/$installed_size/" \
    -e "s/@DEPENDS@/${depends[$package]}/" "packaging/debian/$package.control" >"$stage/DEBIAN/control"
  (cd "$stage" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum) >"$stage/DEBIAN/md5sums"
  chmod 0644 "$stage"/DEBIAN/*
  # dpkg-deb sorts the members, dates the ar header with SOURCE_DATE_EPOCH
  # and clamps newer times to it; older ones (an installed file keeps its
  # source's time) are set to it here, so the checkout's file times do not
  # matter.
  find "$stage" -exec touch --no-dereference "--date=@$SOURCE_DATE_EPOCH" {} +
  dpkg-deb --root-owner-group -Zxz --build "$stage" "dist/${package}_${version}_${arch}.deb"
done
