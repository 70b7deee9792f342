#!/bin/sh
# SPDX-License-Identifier: ISC
# Writes SHA256SUMS (the name and SHA-256 digest of every file in FOLDER,
# hidden ones left out) and its signature SHA256SUMS.sig into FOLDER. Safe to
# run again; stops at the first failure, leaving FOLDER as it was. Signs only
# regular files: a symbolic link (to a private key, say) or a subfolder is
# refused with one line each, and so is a folder with nothing to sign.
# Usage: sh sign-release.sh PRIVATE_KEY FOLDER
set -eu
if [ $# -ne 2 ]; then
  echo "usage: sh sign-release.sh PRIVATE_KEY FOLDER" >&2
  exit 2
fi
key=$(realpath -- "$1")
cd -- "$2"
files=0
refused=0
for file in *; do
  case $file in SHA256SUMS | SHA256SUMS.sig) continue ;; esac
  if [ -L "$file" ]; then
    printf 'sign-release.sh: %s is a symbolic link, not a file of the release\n' "$file" >&2
    refused=1
  elif [ -f "$file" ]; then
    files=$((files + 1))
  elif [ -e "$file" ]; then
    printf 'sign-release.sh: %s is not a regular file\n' "$file" >&2
    refused=1
  fi
done
if [ "$refused" -ne 0 ]; then exit 1; fi
if [ "$files" -eq 0 ]; then
  printf 'sign-release.sh: %s holds no files to sign\n' "$2" >&2
  exit 1
fi
trap 'rm -f .SHA256SUMS.new .SHA256SUMS.sig.new' EXIT
trap 'exit 1' HUP INT TERM
for file in *; do
  case $file in SHA256SUMS | SHA256SUMS.sig) continue ;; esac
  sha256sum -- "$file"
done >.SHA256SUMS.new
quillmar sign -k "$key" .SHA256SUMS.new >.SHA256SUMS.sig.new
mv .SHA256SUMS.new SHA256SUMS
mv .SHA256SUMS.sig.new SHA256SUMS.sig
