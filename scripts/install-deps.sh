#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Installs the Debian packages a target needs, only those that are missing.
# Usage: scripts/install-deps.sh PACKAGE...
set -euo pipefail
# A package counts as there when it is installed or when an installed package
# provides it: a nodejs built elsewhere brings its own npm and conflicts with
# Debian's, which must then not be asked for.
present=$(dpkg-query -W -f='${Status}\t${Package}, ${Provides}\n' 2>/dev/null |
  sed -n 's/^install ok installed\t//p' | tr ',' '\n' | sed 's/([^)]*)//; s/^ *//; s/ *$//; s/:.*//' | sort -u)
missing=()
for package in "$@"; do
  grep -qxF -- "$package" <<<"$present" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
# Another install may hold the package lock (a second build running at the
# same time): wait for it rather than fail.
lock_wait=(-o DPkg::Lock::Timeout=600)
$sudo apt-get "${lock_wait[@]}" update -qq
$sudo apt-get "${lock_wait[@]}" install -y -qq --no-install-recommends "${missing[@]}"
