#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Checks the Go receiver module with the standard library and nothing fetched.
#
# Usage:
#   receivers/go/check.sh [--build-dir DIR]
#       go vet and go test on Linux, GOOS=windows go build, and the tests built
#       as a Windows program (DIR/receiver_test.exe, DIR by default
#       build/receivers/go) run under Wine, so that the Windows locking runs
#       for real; also the example programs in examples/receivers/go.
#   receivers/go/check.sh --install-test DIR
#       A fresh Go module in DIR that takes the module through a replace, as a
#       service would: builds the example programs from there into DIR/bin/
#       (check_file, check_switch), builds the programs in the module's
#       README and runs the module's tests from there.
# The shared cases are receivers/testdata. Ends with status 0 only if all passed.
set -euo pipefail
module=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$module/../.." && pwd)
examples=$root/examples/receivers/go
testdata=$root/receivers/testdata

# Everything comes from this tree and the installed toolchain: nothing is
# fetched, and cgo (a C compiler) is never needed.
export GOPROXY=off GOFLAGS=-mod=mod GOSUMDB=off CGO_ENABLED=0 GOWORK=off

usage() { echo "usage: $0 [--build-dir DIR] | --install-test DIR" >&2; exit 2; }
step() { echo "== $*"; }

install_test() {
  local consumer=$1
  mkdir -p "$consumer/bin"
  consumer=$(cd "$consumer" && pwd)
  step "a fresh module in $consumer, with the receiver module through a replace"
  cat >"$consumer/go.mod" <<MOD
module quillmar.example/receiver-consumer

go 1.19

require (
	quillmar.example/receiver v1.1.0
	quillmar.example/receiver-examples v0.0.0
)

replace quillmar.example/receiver => "$module"

replace quillmar.example/receiver-examples => "$examples"
MOD
  (
    cd "$consumer"
    go build -o "$consumer/bin/" quillmar.example/receiver-examples/check_file \
      quillmar.example/receiver-examples/check_switch
    step "the README's programs, built from the fresh module"
    local count i
    count=$(grep -c '^```go$' "$module/README.md")
    for i in $(seq "$count"); do
      mkdir -p "readme/$i"
      awk -v want="$i" '/^```go$/ { n++; on = n == want; next } /^```$/ { on = 0; next } on' \
        "$module/README.md" >"readme/$i/main.go"
    done
    go vet ./readme/...
    step "go test quillmar.example/receiver, from the fresh module"
    go test -count=1 quillmar.example/receiver
  )
  ls "$consumer/bin"
}

windows_test() {
  local build=$1 wine wineserver candidate work status
  step "GOOS=windows go test -c, run under Wine"
  mkdir -p "$build"
  build=$(cd "$build" && pwd)
  # Go 1.21 and later start a Windows program through bcryptprimitives.dll,
  # which Debian 12's Wine lacks: such a test program dies before its first
  # line there. Debian's own Go (golang-go, which make test installs) builds
  # one that Wine runs, so that Go builds the Windows tests even where a
  # newer go comes first on PATH.
  local wine_go=go
  [ -x /usr/lib/go/bin/go ] && wine_go=/usr/lib/go/bin/go
  (cd "$module" && GOOS=windows GOARCH=amd64 "$wine_go" test -c -o "$build/receiver_test.exe" .)
  wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
  [ -x "$wine" ] || { echo "check.sh: wine64 is missing (make install-deps installs it)" >&2; return 1; }
  # Debian's wine64 names its server wineserver64; other systems wineserver.
  wineserver=
  for candidate in wineserver64 /usr/lib/wine/wineserver64 wineserver /usr/lib/wine/wineserver; do
    wineserver=$(command -v "$candidate") && break
  done
  [ -n "$wineserver" ] || { echo "check.sh: no wine server found" >&2; return 1; }
  work=$(mktemp -d /tmp/quillmar-go-wine.XXXXXX)
  status=0
  (
    export LC_ALL=C.UTF-8 WINEDEBUG=-all WINEARCH=win64 WINEPREFIX=$work/prefix
    timeout 180 "$wine" wineboot --init >/dev/null 2>&1 || true
    # From the module's folder, the Windows program finds the cases by the
    # same relative path as go test does.
    cd "$module"
    timeout --kill-after=10 300 "$wine" "$build/receiver_test.exe" -test.v -test.count=1 \
      -testdata=../testdata 2>&1 | tr -d '\r' | grep -v '^=== RUN'
    exit "${PIPESTATUS[0]}"
  ) || status=$?
  # This run's wine server goes when its last program has; wait for it so
  # that the prefix can go too.
  WINEPREFIX=$work/prefix timeout 30 "$wineserver" -w 2>/dev/null ||
    WINEPREFIX=$work/prefix "$wineserver" -k 2>/dev/null || true
  rm -rf "$work"
  return "$status"
}

command -v go >/dev/null || { echo "check.sh: go is missing (Debian: golang-go)" >&2; exit 1; }
build=$root/build/receivers/go
case ${1-} in
  --install-test) [ $# -eq 2 ] || usage; install_test "$2"; exit ;;
  --build-dir) [ $# -eq 2 ] || usage; build=$2 ;;
  "") ;;
  *) usage ;;
esac

version=$("$root/scripts/version.sh" receivers)
grep -q "^const Version = \"$version\"$" "$module/doc.go" ||
  { echo "check.sh: the module's Version is not the receivers' $version" >&2; exit 1; }
[ -d "$testdata" ] || { echo "check.sh: the shared cases are missing: $testdata" >&2; exit 1; }
cmp -s "$module/LICENSE" "$root/LICENSE" || { echo "check.sh: receivers/go/LICENSE differs from LICENSE" >&2; exit 1; }
go version
step "gofmt, go vet"
unformatted=$(gofmt -l "$module" "$examples")
[ -z "$unformatted" ] || { echo "check.sh: not as gofmt writes them: $unformatted" >&2; exit 1; }
(cd "$module" && go vet ./... && GOOS=windows go vet ./...)
(cd "$examples" && go vet ./...)
step "go test"
(cd "$module" && go test -count=1 ./...)
step "GOOS=windows go build"
(cd "$module" && GOOS=windows GOARCH=amd64 go build ./...)
(cd "$examples" && GOOS=windows GOARCH=amd64 go build ./...)
windows_test "$build"
echo "go receiver: all checks passed"
