#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Runs the README's two commands, `make demo` and `make test`, as a new
# contributor would on a fresh Debian system of each RELEASE: a minimal system
# built with debootstrap (--variant=minbase), `apt-get install make git`, a
# clone of this checkout's last commit, then the two commands as root. The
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
for tool in debootstrap chroot mount umount git; do
  command -v "$tool" >/dev/null || { echo "debian-check: $tool is missing (make debian-check installs it)" >&2; exit 1; }
done
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
[[ -f $keyring ]] || { echo "debian-check: $keyring is missing (debian-archive-keyring)" >&2; exit 1; }

commit=$(git rev-parse HEAD)
own=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
# The machine's archives for its own release and that release's updates and
# security suites, each turned into the same suite of RELEASE.
archives() {  # RELEASE: prints the `deb` lines of RELEASE's sources.list
  local uri suite
  scripts/apt-archives.sh | while read -r uri suite; do
    case $suite in
    "$own" | "$1") echo "deb $uri $1 main" ;;
    "$own"-* | "$1"-*) echo "deb $uri $1-${suite#*-} main" ;;
    esac
  done | sort -u
}
# A proxy the machine's apt is set to use serves the system's apt too.
proxy=$(apt-config dump | grep -i '^Acquire::[a-z]*::Proxy ' || true)

work=$root/build/debian-check
mkdir -p "$work"
system=
mounted=()
cleanup() {
  [[ -n $system ]] || return 0
  # Whatever the run left going inside the system (a wine server, a shell
  # under tmux) ends, or its mounts could not go.
  local process
  for process in /proc/[0-9]*; do
    [[ $(readlink "$process/root" 2>/dev/null) == "$system" ]] && kill -9 "${process#/proc/}" 2>/dev/null
  done
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" 2>/dev/null || umount --lazy "${mounted[i]}"
  done
  mounted=()
  if grep -q " $system/" /proc/mounts; then
    echo "debian-check: mounts left under $system; it is not removed" >&2
  elif [[ ${KEEP:-0} != 1 ]]; then
    rm -rf --one-file-system "$system"
  fi
  system=
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mount_in() {  # ARGUMENTS... TARGET: mounts and remembers TARGET for cleanup
  mount "$@"
  mounted+=("${!#}")
}

# Seconds since START as "Mm Ss".
took() { local s=$(($(date +%s) - $1)); echo "$((s / 60))m $((s % 60))s"; }

check() {  # RELEASE: 0 when both commands pass there
  local release=$1 start step sources status=0
  system=$work/$release
  local log=$work/$release.log
  if grep -q " $system/" /proc/mounts; then
    echo "debian-check: $system has mounts from an earlier run; unmount them first" >&2
    system=
    return 1
  fi
  rm -rf --one-file-system "$system"
  sources=$(archives "$release")
  if [[ -z $sources ]]; then
    echo "debian-check: no apt entry for Debian's main archive on this machine" >&2
    return 1
  fi
  : >"$log"
  echo "== $release: a minimal system (log: $log)"
  start=$(date +%s)
  step=$start
  if ! (
    [[ -z $proxy ]] || export http_proxy=$(sed -n 's/^Acquire::http::Proxy "\(.*\)";$/\1/Ip' <<<"$proxy" | head -n 1)
    debootstrap --variant=minbase --keyring="$keyring" "$release" "$system" \
      "$(awk 'NR == 1 { print $2 }' <<<"$sources")"
  ) >>"$log" 2>&1; then
    echo "debian-check: debootstrap failed; the end of $log:" >&2
    tail -n 20 "$log" >&2
    return 1
  fi
  echo "$sources" >"$system/etc/apt/sources.list"
  [[ -z $proxy ]] || echo "$proxy" >"$system/etc/apt/apt.conf.d/01proxy"
  cp /etc/resolv.conf "$system/etc/resolv.conf"
  echo "   debootstrap: $(took "$step")"

  mount_in -t proc proc "$system/proc"
  mount_in --bind /dev "$system/dev"
  mount_in --bind /dev/pts "$system/dev/pts"
  mount_in -t tmpfs -o mode=1777,nosuid,nodev shm "$system/dev/shm"

  step=$(date +%s)
  git clone --quiet --no-hardlinks "$root" "$system/root/quillmar"
  git -C "$system/root/quillmar" checkout --quiet --detach "$commit"
  in_system() {  # COMMAND: runs COMMAND in the system as a login would
    # In the background, waited for: an interruption is then handled at
    # once (the clean-up ends what runs in there) instead of after it.
    chroot "$system" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      LANG=C.UTF-8 TERM=dumb DEBIAN_FRONTEND=noninteractive /bin/bash -c "$1" >>"$log" 2>&1 </dev/null &
    wait $!
  }
  if ! in_system "apt-get update -qq && apt-get install -y -qq --no-install-recommends make git"; then
    echo "debian-check: installing make and git failed; the end of $log:" >&2
    tail -n 20 "$log" >&2
    return 1
  fi
  echo "   apt-get install make git, clone of $commit: $(took "$step")"

  local command
  for command in demo test; do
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
