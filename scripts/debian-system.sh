# SPDX-License-Identifier: ISC
# Sourced, not run: a fresh minimal Debian system in a chroot, for the checks
# that run something where nothing is installed beforehand
# (scripts/debian-check.sh, scripts/deb-install-check.sh). The packages come
# from the archive this machine's apt uses (scripts/apt-archives.sh), with
# the same updates and security suites it has, and through its apt proxy.
#
# The caller sets `system` (the system's folder) and `log` (where everything
# goes) before new_system; `cleanup` (on EXIT) ends what still runs in the
# system, undoes its mounts whatever happened and removes it unless KEEP=1.
# Needs root (debootstrap, chroot, mount) and the working folder at the
# checkout's top.

name=$(basename "$0" .sh)
for tool in debootstrap chroot mount umount; do
  command -v "$tool" >/dev/null || { echo "$name: $tool is missing (its make target installs it)" >&2; exit 1; }
done
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
[[ -f $keyring ]] || { echo "$name: $keyring is missing (debian-archive-keyring)" >&2; exit 1; }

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

system=
log=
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
    echo "$name: mounts left under $system; it is not removed" >&2
  elif [[ ${KEEP:-0} != 1 ]]; then
    rm -rf --one-file-system "$system"
  fi
  system=
}

mount_in() {  # ARGUMENTS... TARGET: mounts and remembers TARGET for cleanup
  mount "$@"
  mounted+=("${!#}")
}

# Seconds since START as "Mm Ss".
took() { local s=$(($(date +%s) - $1)); echo "$((s / 60))m $((s % 60))s"; }

new_system() {  # RELEASE: debootstrap's minimal RELEASE at $system, its apt set up, /proc and /dev mounted
  local release=$1 sources
  if grep -q " $system/" /proc/mounts; then
    echo "$name: $system has mounts from an earlier run; unmount them first" >&2
    system=
    return 1
  fi
  rm -rf --one-file-system "$system"
  sources=$(archives "$release")
  if [[ -z $sources ]]; then
    echo "$name: no apt entry for Debian's main archive on this machine" >&2
    return 1
  fi
  if ! (
    [[ -z $proxy ]] || export http_proxy=$(sed -n 's/^Acquire::http::Proxy "\(.*\)";$/\1/Ip' <<<"$proxy" | head -n 1)
    debootstrap --variant=minbase --keyring="$keyring" "$release" "$system" \
      "$(awk 'NR == 1 { print $2 }' <<<"$sources")"
  ) >>"$log" 2>&1; then
    echo "$name: debootstrap failed; the end of $log:" >&2
    tail -n 20 "$log" >&2
    return 1
  fi
  echo "$sources" >"$system/etc/apt/sources.list"
  [[ -z $proxy ]] || echo "$proxy" >"$system/etc/apt/apt.conf.d/01proxy"
  cp /etc/resolv.conf "$system/etc/resolv.conf"

  mount_in -t proc proc "$system/proc"
  mount_in --bind /dev "$system/dev"
  mount_in --bind /dev/pts "$system/dev/pts"
  mount_in -t tmpfs -o mode=1777,nosuid,nodev shm "$system/dev/shm"
}

in_system() {  # COMMAND: runs COMMAND in the system as a login would, into the log
  # In the background, waited for: an interruption is then handled at once
  # (the clean-up ends what runs in there) instead of after it.
  chroot "$system" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    LANG=C.UTF-8 TERM=dumb DEBIAN_FRONTEND=noninteractive /bin/bash -c "$1" >>"$log" 2>&1 </dev/null &
  wait $!
}
