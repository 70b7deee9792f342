#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Installs the receiver packages built into DIST_DIR as a user would, each in
# a fresh environment under ENV_DIR, without the network:
#   venv/      the wheel, in a venv that sees Debian's python3-cryptography
#   npm/       the tarball, in a new npm project (npm/node_modules)
#   go/bin/    the Go example pair, built in a new Go module that takes the
#              receiver module through a `replace`; the module's tests run
#              from there too (receivers/go/check.sh --install-test)
# The tests then run against these, never against the source tree.
# Usage: scripts/install-receivers.sh DIST_DIR ENV_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dist=$(realpath "$1")
env=$(realpath -m "$2")
rm -rf "$env"
mkdir -p "$env/npm" "$env/go"

/usr/bin/python3 -m venv --system-site-packages "$env/venv"
"$env/venv/bin/python" -m pip install --quiet --no-index --no-deps --disable-pip-version-check \
  "$dist"/quillmar_receiver-*.whl

cd "$env/npm"
printf '{ "name": "receivers-test", "version": "1.0.0", "private": true }\n' >package.json
npm install --offline --no-audit --no-fund --no-update-notifier --silent "$dist"/quillmar-receiver-*.tgz

"$root/receivers/go/check.sh" --install-test "$env/go"
