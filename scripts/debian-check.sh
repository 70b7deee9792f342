#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Runs the README's two commands, `make demo` and `make test`, as a new
# contributor would on a fresh Debian system of each RELEASE: a minimal system
# built with debootstrap (--variant=minbase), `apt-get install make git`, a
# clone of this checkout's last commit, then the two commands as root, and
# then `make package`, since a user of either release builds the packages. The
# packages come from the archive this machine's apt uses (scripts/apt-archives.sh),
# with the same updates and security suites it has.
#
# Each release gets build/debian-check/RELEASE/ (the system) and
# build/debian-check/RELEASE.log (everything it printed). /proc, /dev,
# /dev/pts and a /dev/shm of its own are mounted in the system for the run
# and unmounted whatever happens; the system is removed afterwards unless
# KEEP=1. Needs root (debootstrap, chroot, mount).
# Usage: scripts/debian-check.sh RELEASE... (run by `make debian-check`)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
[[ $# -gt 0 ]] || { echo "usage: $0 RELEASE..." >&2; exit 2; }
[[ $(id -u) -eq 0 ]] || exec sudo --preserve-env=KEEP "$0" "$@"
command -v git >/dev/null || { echo "debian-check: git is missing (make debian-check installs it)" >&2; exit 1; }
. scripts/debian-system.sh

commit=$(git rev-parse HEAD)
work=$root/build/debian-check
mkdir -p "$work"
trap cleanup EXIT
trap 'exit 130' INT TERM

check() {  # RELEASE: 0 when both commands pass there
  local release=$1 start step status=0
  system=$work/$release
  log=$work/$release.log
  : >"$log"
  echo "== $release: a minimal system (log: $log)"
  start=$(date +%s)
  step=$start
  new_system "$release" || return 1
  echo "   debootstrap: $(took "$step")"

  step=$(date +%s)
  git clone --quiet --no-hardlinks "$root" "$system/root/quillmar"
  git -C "$system/root/quillmar" checkout --quiet --detach "$commit"
  if ! in_system "apt-get update -qq && apt-get install -y -qq --no-install-recommends make git"; then
    echo "debian-check: installing make and git failed; the end of $log:" >&2
    tail -n 20 "$log" >&2
    return 1
  fi
  echo "   apt-get install make git, clone of $commit: $(took "$step")"

  local command
  for command in demo test package; do
    step=$(date +%s)
    echo "   make $command ..."
    if in_system "cd /root/quillmar && make $command"; then
      echo "   make $command passed: $(took "$step")"
    else
      echo "   make $command FAILED after $(took "$step"); the end of $log:"
      tail -n 40 "$log" | sed 's/^/     /'
      status=1
      break
    fi
  done
  echo "   $release in all: $(took "$start")"
  cleanup
  return $status
}

failed=()
for release in "$@"; do
  check "$release" || failed+=("$release")
done
if [[ ${#failed[@]} -gt 0 ]]; then
  echo "debian-check: failed on ${failed[*]}"
  exit 1
fi
echo "debian-check: make demo and make test passed on $*"
