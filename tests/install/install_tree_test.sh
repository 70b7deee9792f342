#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# `cmake --install` with DESTDIR puts exactly what a user needs in place under
# the configured prefix (the program and its token helper, man page,
# completion, licenses, the guides and every example as in the source), the
# installed program runs and runs its helper from PREFIX/libexec/quillmar,
# never from DESTDIR or the build tree, and `make uninstall` takes away
# exactly that, leaving what others put beside it.
# Usage: install_tree_test.sh BUILD_DIR SOURCE_DIR PREFIX
set -euo pipefail
build=$1
source=$2
prefix=$3
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage" cmake --install "$build" >/dev/null
root="$stage$prefix"
zsh=share/zsh/site-functions
[[ $prefix != /usr ]] || zsh=share/zsh/vendor-completions
expected=$({
  printf '%s\n' bin/quillmar libexec/quillmar/quillmar-pkcs11-helper share/bash-completion/completions/quillmar share/doc/quillmar/LICENSE \
    share/doc/quillmar/THIRD-PARTY-NOTICES share/doc/quillmar/README.md share/man/man1/quillmar.1 \
    "$zsh/_quillmar"
  # libquillmar-receiver, for programs that check signatures and switches.
  printf '%s\n' include/quillmar_receiver.h include/quillmar_receiver_version.h lib/libquillmar-receiver.a \
    lib/libquillmar-receiver.so lib/libquillmar-receiver.so.1 lib/libquillmar-receiver.so.1.0.1 \
    lib/pkgconfig/quillmar-receiver.pc lib/cmake/quillmar-receiver/quillmar-receiver-config.cmake \
    lib/cmake/quillmar-receiver/quillmar-receiver-config-version.cmake \
    lib/cmake/quillmar-receiver/quillmar-receiver-targets.cmake
  # The targets of the build type built, whichever it is.
  (cd "$root" && ls lib/cmake/quillmar-receiver/quillmar-receiver-targets-*.cmake 2>/dev/null ||
    echo "lib/cmake/quillmar-receiver/quillmar-receiver-targets-BUILD_TYPE.cmake")
  (cd "$source" && find docs -name '*.md' && find examples -type f ! -name '*.pyc' ! -path '*/__pycache__/*' \
    ! -path '*/node_modules/*' &&
    find receivers/go -maxdepth 1 \( -name '*.go' ! -name '*_test.go' -o -name go.mod -o -name README.md \)) |
    sed 's|^|share/doc/quillmar/|'
} | sort)
actual=$(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | sort)
if [[ $actual != "$expected" ]]; then
  echo "installed tree differs:"; diff <(echo "$expected") <(echo "$actual") || true; exit 1
fi
for file in README.md examples/ci/check-release.sh examples/ci/sign-release.sh; do
  cmp "$source/$file" "$root/share/doc/quillmar/$file"
done
for program in bin/quillmar libexec/quillmar/quillmar-pkcs11-helper; do
  [[ -x $root/$program ]] || { echo "$program is not executable"; exit 1; }
done
version=$("$root/bin/quillmar" --version)
[[ $version == "Quillmar Sign Tool version v1.0.1" ]] || { echo "unexpected version: $version"; exit 1; }
# The installed program has its helper's installed path compiled in.
helper=$prefix/libexec/quillmar/quillmar-pkcs11-helper
grep -qaF "$helper" "$root/bin/quillmar" || { echo "the installed program does not name $helper"; exit 1; }
# Run where the files would be: the staged tree mounted on the prefix, in a
# mount namespace of its own (root only). The helper's own line about the
# module shows that the helper ran; with an empty folder on the prefix, the
# program looks for it there and nowhere else (not in the staged copy).
echo data >"$stage/file"
sign() {  # FOLDER: the installed program's sign with FOLDER mounted on the prefix
  (cd "$stage" && unshare --mount sh -c 'mount --bind "$0" "$1" && cd "$1" && shift && exec ./bin/quillmar "$@"' "$1" "$prefix" \
    sign -k 'pkcs11:object=k?module-path=/nonexistent/module.so' "$stage/file" 2>&1) || true
}
if [[ $(id -u) -eq 0 && -d $prefix ]] && unshare --mount true 2>/dev/null; then
  signed=$(sign "$root")
  [[ $signed == *"pkcs11: load module /nonexistent/module.so: "* ]] ||
    { echo "the installed program did not run its helper: $signed"; exit 1; }
  mkdir -p "$stage/empty/bin"
  cp "$root/bin/quillmar" "$stage/empty/bin/"
  signed=$(sign "$stage/empty")
  [[ $signed == *"pkcs11: run $helper: no such file or directory" ]] ||
    { echo "the installed program looked for its helper elsewhere: $signed"; exit 1; }
else
  echo "the installed program was not run from $prefix (needs root, an existing $prefix and unshare)"
fi

# Files of other programs in the same folders stay.
mkdir -p "$root/share/doc/other"
touch "$root/bin/other" "$root/share/doc/other/README" "$root/share/man/man1/other.1"
make -C "$source" --no-print-directory uninstall DESTDIR="$stage" INSTALL_MANIFEST="$build/install_manifest.txt" >/dev/null
left=$(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | sort)
if [[ $left != $'bin/other\nshare/doc/other/README\nshare/man/man1/other.1' ]]; then
  echo "make uninstall left or took:"; echo "$left"; exit 1
fi
for folder in share/doc/quillmar libexec/quillmar; do
  [[ ! -e $root/$folder ]] || { echo "make uninstall left $folder"; exit 1; }
done
echo "1 passed, 0 failed"
