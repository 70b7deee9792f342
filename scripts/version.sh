#!/bin/sh
# SPDX-License-Identifier: ISC
# Prints the program's version, which the project() line of CMakeLists.txt
# holds; every script and package that carries the version reads it here.
# `version.sh receivers` prints the receiver packages' version instead, from
# receivers/VERSION: they follow semantic versioning on their own API.
case ${1-} in
  receivers) cat "$(dirname "$0")/../receivers/VERSION" ;;
  *) sed -n '/^project/s/.* VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../CMakeLists.txt" ;;
esac
