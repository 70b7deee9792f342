#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Builds dist/quillmar_VERSION_ARCH.deb the way Debian builds its own packages.
# The program links the system's nettle and GMP, so a security update of
# either reaches it; it is compiled with Debian's flags (dpkg-buildflags: PIE, stack
# protector, fortify, full RELRO) and stripped, and Depends is read off it by
# dpkg-shlibdeps. With SOURCE_DATE_EPOCH fixed, any checkout builds the same
# bytes. With ARCH (arm64) it cross-builds for that Debian architecture, as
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
  # dpkg-buildflags and dpkg-shlibdeps read the host architecture from these,
  # as they do under dpkg-buildpackage --host-arch.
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

# dpkg-buildflags maps the folder it runs in to "." (its fixfilepath feature),
# which is why this runs from the checkout.
buildflags() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
cmake --preset "$preset" -DCMAKE_CXX_FLAGS="$(buildflags CPPFLAGS) $(buildflags CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(buildflags LDFLAGS)"
cmake --build --preset "$preset"

# dpkg-shlibdeps wants the package's tree (known by its DEBIAN folder) at
# debian/PACKAGE beside a debian/control that names the package.
build=build/$preset
stage=$root/$build/debian/quillmar
doc=$stage/usr/share/doc/quillmar
rm -rf "$stage"
DESTDIR=$stage cmake --install "$build" >/dev/null
# The program and its token helper, which the program runs from
# /usr/libexec/quillmar for a pkcs11: key.
programs=("$stage/usr/bin/quillmar" "$stage/usr/libexec/quillmar/quillmar-pkcs11-helper")
"${tool_prefix}strip" --strip-unneeded --remove-section=.comment --remove-section=.note "${programs[@]}"
gzip -9n "$stage/usr/share/man/man1/quillmar.1"
# The guides are compressed as Debian's policy asks of documentation; the
# examples stay as they are, to be run or copied.
gzip -9n "$doc/README.md" "$doc"/docs/*.md "$doc/receivers/go/README.md"
gzip -9n -c packaging/debian/changelog >"$doc/changelog.gz"
cp packaging/debian/copyright "$doc/copyright"
find "$stage" -type d -exec chmod 0755 {} +
find "$stage" -type f -exec chmod 0644 {} +
chmod 0755 "${programs[@]}"
mkdir -m 0755 "$stage/DEBIAN"

printf 'Source: quillmar\n\nPackage: quillmar\nArchitecture: any\n' >"$build/debian/control"
depends=$(cd "$build" && dpkg-shlibdeps -O -edebian/quillmar/usr/bin/quillmar \
  -edebian/quillmar/usr/libexec/quillmar/quillmar-pkcs11-helper | sed -n 's/^shlibs:Depends=//p')
[[ -n $depends ]] || { echo "build-deb: dpkg-shlibdeps found no dependencies" >&2; exit 1; }

# Installed-Size counted as dpkg-gencontrol does: each file's KiB rounded up,
# one KiB for each directory.
installed_size=$(cd "$stage" && find . -path ./DEBIAN -prune -o \( -type f -printf '%s\n' \) -o \( ! -type f -printf '1\n' \) |
  awk '{ total += int(($1 + 1023) / 1024) } END { print total }')
sed -e "s/@VERSION@/$version/" -e "s/@ARCH@/$arch/" -e "s/@INSTALLED_SIZE@/$installed_size/" \
  -e "s/@DEPENDS@/$depends/" packaging/debian/control >"$stage/DEBIAN/control"
(cd "$stage" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum) >"$stage/DEBIAN/md5sums"
chmod 0644 "$stage/DEBIAN/control" "$stage/DEBIAN/md5sums"

mkdir -p dist
deb=dist/quillmar_${version}_${arch}.deb
# dpkg-deb sorts the members, dates the ar header with SOURCE_DATE_EPOCH and
# clamps newer times to it; older ones (an installed file keeps its source's
# time) are set to it here, so the checkout's file times do not matter.
find "$stage" -exec touch --no-dereference "--date=@$SOURCE_DATE_EPOCH" {} +
dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb"
