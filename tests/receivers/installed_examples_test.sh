#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# The Go example pair builds where it is installed: `cmake --install` into a
# DESTDIR, the installed documentation folder copied as a user would copy it
# out of /usr/share/doc (read-only there), then `go build ./...` and `go vet`
# in the copy's examples/receivers/go, offline, with the receiver module taken
# from the copy's receivers/go through the examples' own `replace`.
# Usage: installed_examples_test.sh BUILD_DIR
set -euo pipefail
build=$1
stage=$(mktemp -d)
trap 'chmod -R u+w "$stage"; rm -rf "$stage"' EXIT
DESTDIR="$stage/root" cmake --install "$build" --prefix /usr >/dev/null
cp -r "$stage/root/usr/share/doc/quillmar" "$stage/copy"
examples=$stage/copy/examples/receivers/go
export GOFLAGS=-mod=mod GOPROXY=off GOCACHE=$stage/cache GOPATH=$stage/gopath GOTOOLCHAIN=local
(cd "$examples" && go build -o "$stage/bin/" ./... && go vet ./...)
for program in check_file check_switch; do
  [[ -x $stage/bin/$program ]] || { echo "not built: $program"; exit 1; }
done
# The programs are the installed examples over the installed module: a
# usage line, not a missing symbol.
if "$stage/bin/check_file" >"$stage/out" 2>&1; then
  echo "check_file without arguments succeeded"; exit 1
fi
grep -q "error: " "$stage/out" || { echo "check_file without arguments printed:"; cat "$stage/out"; exit 1; }
echo "1 passed, 0 failed"
