#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Installs the three Debian packages of dist/ (the program and the C
# library's runtime and development packages) on a fresh minimal Debian
# system of RELEASE (default: this machine's own), as a user of the library
# would, and builds and runs programs against them there
# (scripts/deb-install-consumers.sh): C programs with pkg-config that check
# a release file's signature and accept a switch made by the installed
# quillmar, a C++ program, a CMake project with find_package, and a fully
# static link through `pkg-config --static`. The system is built with
# debootstrap (--variant=minbase) from the archive this machine's apt uses;
# `apt-get install ./PACKAGE.deb…` brings in the packages' dependencies and
# gcc, g++, pkg-config, cmake and make only.
#
# The system is build/deb-install-check/RELEASE/ and its log
# build/deb-install-check/RELEASE.log; its mounts are undone whatever
# happens and it is removed afterwards unless KEEP=1. Needs root and the
# network; takes some minutes.
# Usage: scripts/deb-install-check.sh [RELEASE] (run by `make deb-install-check`)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
[[ $(id -u) -eq 0 ]] || exec sudo --preserve-env=KEEP "$0" "$@"
release=${1:-$(. /etc/os-release && echo "${VERSION_CODENAME:-}")}
version=$(scripts/version.sh)
arch=$(dpkg --print-architecture)
debs=()
for package in quillmar libquillmar-receiver1 libquillmar-receiver-dev; do
  deb=dist/${package}_${version}_${arch}.deb
  [[ -f $deb ]] || { echo "deb-install-check: $deb is missing; make package builds it" >&2; exit 1; }
  debs+=("$deb")
done
. scripts/debian-system.sh

work=$root/build/deb-install-check
mkdir -p "$work"
trap cleanup EXIT
trap 'exit 130' INT TERM
system=$work/$release
log=$work/$release.log
: >"$log"

failed() {  # WHAT: says what failed, with the end of the log
  echo "deb-install-check: $1 failed; the end of $log:" >&2
  tail -n 40 "$log" | sed 's/^/  /' >&2
  exit 1
}
echo "== $release: a minimal system (log: $log)"
start=$(date +%s)
step=$start
new_system "$release" || exit 1
echo "   debootstrap: $(took "$step")"

# The packages and what is built against them; nothing else of the checkout.
check=$system/root/check
mkdir -p "$check/consumer"
cp "${debs[@]}" examples/receivers/c/check_file.c examples/receivers/c/check_switch.c \
  scripts/deb-install-consumers.sh "$check/"
cp tests/capi/consumer/CMakeLists.txt tests/capi/consumer/consumer.cpp "$check/consumer/"
step=$(date +%s)
in_system "cd /root/check && apt-get update -qq && apt-get install -y -qq --no-install-recommends \
  $(printf './%s ' "${debs[@]##*/}") gcc g++ pkg-config cmake make" || failed "apt-get install"
echo "   apt-get install of the three packages, gcc, g++, pkg-config, cmake and make: $(took "$step")"

step=$(date +%s)
in_system "/root/check/deb-install-consumers.sh" || failed "building and running against the packages"
grep '^ok: ' "$log" | sed 's/^/   /'
echo "   the programs built against the packages: $(took "$step")"
echo "   $release in all: $(took "$start")"
cleanup
echo "deb-install-check: the packages install on $release and programs build and run against them"
