#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# `cmake --install` with a prefix and DESTDIR puts exactly what a user needs in
# place, and the installed program runs. Usage: install_tree_test.sh BUILD_DIR
set -euo pipefail
build=$1
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage" cmake --install "$build" --prefix /opt/quillmar >/dev/null
root="$stage/opt/quillmar"
expected="bin/quillmar
share/bash-completion/completions/quillmar
share/doc/quillmar/LICENSE
share/doc/quillmar/THIRD-PARTY-NOTICES
share/man/man1/quillmar.1
share/zsh/site-functions/_quillmar"
actual=$(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | sort)
if [[ $actual != "$expected" ]]; then
  echo "installed tree differs:"; diff <(echo "$expected") <(echo "$actual") || true; exit 1
fi
[[ -x $root/bin/quillmar ]] || { echo "bin/quillmar is not executable"; exit 1; }
version=$("$root/bin/quillmar" --version)
[[ $version == "Quillmar Sign Tool version v1.0.1" ]] || { echo "unexpected version: $version"; exit 1; }
echo "1 passed, 0 failed"
