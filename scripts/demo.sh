#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Runs the program's main job end to end in a scratch folder demo/:
# make a key pair, sign README.md, verify the signature.
set -euo pipefail
program=$(realpath "$1")
rm -rf demo && mkdir demo && cp README.md demo/
cd demo
run() {
  echo "\$ quillmar $*"
  "$program" "$@"
}
run --version
run generate
signature=$(run sign README.md | tee /dev/stderr | tail -n 1)
run verify --signature "$signature" README.md
