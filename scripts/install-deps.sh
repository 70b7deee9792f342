#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Installs the Debian packages a target needs, only those that are missing.
# A package named with an architecture (nettle-dev:arm64) is one of Debian's
# multiarch builds for cross-compiling: that architecture is added to dpkg
# first, and taken away again if apt cannot then read its package lists.
# Usage: scripts/install-deps.sh PACKAGE...
set -euo pipefail
# A package counts as there when it is installed or when an installed package
# provides it: a nodejs built elsewhere brings its own npm and conflicts with
# Debian's, which must then not be asked for.
present=$(dpkg-query -W -f='${Status}\t${Package}, ${Provides}\n' 2>/dev/null |
  sed -n 's/^install ok installed\t//p' | tr ',' '\n' | sed 's/([^)]*)//; s/^ *//; s/ *$//; s/:.*//' | sort -u)
missing=()
for package in "$@"; do
  case $package in
    # Another architecture's package (nettle-dev:arm64): asked for by name,
    # since the list above drops the architecture.
    *:*) dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$package") ;;
    *) grep -qxF -- "$package" <<<"$present" || missing+=("$package") ;;
  esac
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
# Another install may hold the package lock (a second build running at the
# same time): wait for it rather than fail.
lock_wait=(-o DPkg::Lock::Timeout=600)
foreign=()
for package in "${missing[@]}"; do
  [[ $package == *:* ]] || continue
  arch=${package##*:}
  [[ $arch == "$(dpkg --print-architecture)" || " ${foreign[*]} " == *" $arch "* ]] && continue
  dpkg --print-foreign-architectures | grep -qx "$arch" || foreign+=("$arch")
done
for arch in "${foreign[@]}"; do
  echo "adding the architecture $arch to dpkg"
  $sudo dpkg --add-architecture "$arch"
done
if ! $sudo apt-get "${lock_wait[@]}" update -qq; then
  for arch in "${foreign[@]}"; do
    echo "apt cannot read its lists with $arch added; removing $arch again" >&2
    $sudo dpkg --remove-architecture "$arch"
  done
  [ ${#foreign[@]} -eq 0 ] || $sudo apt-get "${lock_wait[@]}" update -qq
  exit 1
fi
$sudo apt-get "${lock_wait[@]}" install -y -qq --no-install-recommends "${missing[@]}"
