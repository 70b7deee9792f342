#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Installs the receiver packages built into DIST_DIR as a user would, each in
# a fresh environment under ENV_DIR, without the network:
#   venv/      the wheel, in a venv that sees Debian's python3-cryptography
#   npm/       the tarball, in a new npm project (npm/node_modules)
#   go/bin/    the Go example pair, built in a new Go module that takes the
#              receiver module through a `replace` (only when the tree has it)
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

if [ -f "$root/receivers/go/go.mod" ] && [ -d "$root/examples/receivers/go" ]; then
  cd "$env/go"
  cp -r "$root/examples/receivers/go/check_file" "$root/examples/receivers/go/check_switch" .
  cat >go.mod <<MOD
module quillmar.example/receiver-test

go 1.19

require quillmar.example/receiver v1.0.1

replace quillmar.example/receiver => $root/receivers/go
MOD
  GOFLAGS=-mod=mod GOPROXY=off go build -o bin/ ./check_file ./check_switch
fi
