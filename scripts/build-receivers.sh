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

# Each tool names its artifact by its own rule, and the rules change between
# versions (setuptools 69.3 normalises the sdist's name, PEP 625, to
# quillmar_receiver-1.0.1.tar.gz where older ones wrote
# quillmar-receiver-1.0.1.tar.gz): each package is built into a folder of its
# own and taken under the name the tool gave it, which must carry the version.
take() {  # KIND FOLDER PATTERN: moves the one file FOLDER/PATTERN to OUT_DIR
  local found=("$2"/$3)
  if [[ ${#found[@]} -ne 1 || ! -f ${found[0]} ]]; then
    echo "build-receivers: the $1 build left no single $3 in $2:" >&2
    ls -A "$2" >&2
    exit 1
  fi
  local name=${found[0]##*/}
  if [[ $name != *"-$version"[.-]* ]]; then
    echo "build-receivers: $name does not carry the version $version" >&2
    exit 1
  fi
  rm -f "$out"/$3  # an earlier build's, under any version or naming rule
  mv "${found[0]}" "$out/"
  echo "$out/$name"
}

cp -r "$root/receivers/python" "$work/python"
mkdir "$work/python-dist"
(cd "$work" && /usr/bin/python3 -m build --no-isolation --outdir "$work/python-dist" "$work/python" \
  >"$work/python-build.log" 2>&1) || {
  cat "$work/python-build.log"
  exit 1
}
take wheel "$work/python-dist" "quillmar[-_]receiver-*.whl"
take sdist "$work/python-dist" "quillmar[-_]receiver-*.tar.gz"

cp -r "$root/receivers/node" "$work/node"
mkdir "$work/node-dist"
npm pack --offline --no-update-notifier --silent --pack-destination "$work/node-dist" "$work/node" >/dev/null
take "npm tarball" "$work/node-dist" "quillmar[-_]receiver-*.tgz"
