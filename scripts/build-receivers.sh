#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Builds the Python and Node.js receiver packages into OUT_DIR, offline, from
# this tree: the wheel and the sdist with Debian's python3-build (setuptools
# and wheel from Debian too, no isolated environment to download into), and
# the npm tarball with `npm pack`. Each is built from a copy of its folder, so
# that the tree gets no build leftovers. The packages carry the version in
# receivers/VERSION: an artifact under another version's name fails the build.
# Usage: scripts/build-receivers.sh OUT_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "$1")
version=$("$root/scripts/version.sh" receivers)
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cp -r "$root/receivers/python" "$work/python"
rm -f "$out"/quillmar_receiver-*.whl "$out"/quillmar-receiver-*.tar.gz
/usr/bin/python3 -m build --no-isolation --outdir "$out" "$work/python" >"$work/python-build.log" 2>&1 || {
  cat "$work/python-build.log"
  exit 1
}

cp -r "$root/receivers/node" "$work/node"
rm -f "$out"/quillmar-receiver-*.tgz
npm pack --offline --no-update-notifier --silent --pack-destination "$out" "$work/node" >/dev/null
ls "$out/quillmar_receiver-$version-py3-none-any.whl" "$out/quillmar-receiver-$version.tar.gz" \
  "$out/quillmar-receiver-$version.tgz"
