#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# `cmake --install` with a prefix and DESTDIR puts exactly what a user needs in
# place (the program and its token helper, man page, completion, licenses, the
# guides and every example as in the source), the installed program runs and
# finds its helper, and `make uninstall` takes away exactly that, leaving what
# others put beside it.
# Usage: install_tree_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage" cmake --install "$build" --prefix /opt/quillmar >/dev/null
root="$stage/opt/quillmar"
expected=$({
  printf '%s\n' bin/quillmar libexec/quillmar/quillmar-pkcs11-helper share/bash-completion/completions/quillmar share/doc/quillmar/LICENSE \
    share/doc/quillmar/THIRD-PARTY-NOTICES share/doc/quillmar/README.md share/man/man1/quillmar.1 \
    share/zsh/site-functions/_quillmar
  # libquillmar-receiver, for programs that check signatures and switches.
  printf '%s\n' include/quillmar_receiver.h include/quillmar_receiver_version.h lib/libquillmar-receiver.a \
    lib/libquillmar-receiver.so lib/libquillmar-receiver.so.1 lib/libquillmar-receiver.so.1.0.1 \
    lib/pkgconfig/quillmar-receiver.pc lib/cmake/quillmar-receiver/quillmar-receiver-config.cmake \
    lib/cmake/quillmar-receiver/quillmar-receiver-config-version.cmake \
    lib/cmake/quillmar-receiver/quillmar-receiver-targets.cmake
  # The targets of the build type built, whichever it is.
  (cd "$stage/opt/quillmar" && ls lib/cmake/quillmar-receiver/quillmar-receiver-targets-*.cmake 2>/dev/null ||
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
# The installed program runs the installed helper: the helper's own line about
# the module, not the program's about a missing helper.
echo data >"$stage/file"
if signed=$(cd "$stage" && "$root/bin/quillmar" sign -k 'pkcs11:object=k?module-path=/nonexistent/module.so' file 2>&1); then
  echo "signing with a missing module succeeded: $signed"; exit 1
fi
[[ $signed == *"pkcs11: load module /nonexistent/module.so: "* ]] ||
  { echo "the installed program did not run its helper: $signed"; exit 1; }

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
