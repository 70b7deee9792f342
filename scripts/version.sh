#!/bin/sh
# SPDX-License-Identifier: ISC
# Prints the program's version, which the project() line of CMakeLists.txt
# holds; every script and package that carries the version reads it here.
sed -n '/^project/s/.* VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../CMakeLists.txt"
