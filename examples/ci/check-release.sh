#!/bin/sh
# SPDX-License-Identifier: ISC
# Checks a release signed with quillmar, in a CI job or on a user's machine.
#
#   sh check-release.sh --manifest KEY SHA256SUMS
#     checks SHA256SUMS against SHA256SUMS.sig with the public key KEY, then
#     every file it names (beside it) against the SHA-256 digest it lists.
#   sh check-release.sh KEY FILE...
#     checks each FILE against its signature in FILE.sig. A FILE.sig given
#     together with its FILE is checked as that file's signature, so `dist/*`
#     may be given; one given without its FILE is an error.
#
# One line a file: "valid: FILE", "INVALID: FILE" or "ERROR: FILE: why", with
# quillmar's own failure line on standard error. Status 0 only when at least
# one file was checked and every one is valid; 1 when a signature or digest
# is invalid; 2 when a check could not be made (no files, a missing
# signature, an unreadable key or file, a bad manifest). The same under
# `set -e` and `sh -e`.

usage() {
  echo "usage: sh check-release.sh --manifest KEY SHA256SUMS" >&2
  echo "       sh check-release.sh KEY FILE..." >&2
  exit 2
}

status=0
# Reports one file that is not valid; the worst outcome is the status.
report() { # STATUS LINE
  echo "$2"
  if [ "$1" -gt "$status" ]; then status=$1; fi
}

readable() { [ -f "$1" ] && [ -r "$1" ]; }

# Checks FILE against the signature text in SIGNATURE_FILE and says so.
check_signature() { # FILE SIGNATURE_FILE
  if ! readable "$1"; then report 2 "ERROR: $1: not a readable file"; return; fi
  if ! readable "$2"; then report 2 "ERROR: $1: no readable signature $2"; return; fi
  verified=0
  line=$(quillmar verify -k "$key" -s "$(cat -- "$2")" -- "$1") || verified=$?
  case "$verified:$line" in
    "0:The signature is valid") echo "valid: $1" ;;
    "0:Invalid signature") report 1 "INVALID: $1" ;;
    *) report 2 "ERROR: $1: quillmar verify ended with status $verified" ;;
  esac
}

# Whether NAME is one of the ARGUMENTS.
named() { # NAME ARGUMENTS...
  name=$1
  shift
  for argument in "$@"; do
    if [ "$argument" = "$name" ]; then return 0; fi
  done
  return 1
}

check_manifest() { # SHA256SUMS
  check_signature "$1" "$1.sig"
  # Digests from a manifest that is not valid prove nothing.
  if [ "$status" -ne 0 ]; then exit "$status"; fi
  folder=$(dirname -- "$1")
  files=0
  while IFS= read -r entry || [ -n "$entry" ]; do
    digest=${entry%%[ ]*}
    name=${entry#"$digest"}
    # sha256sum writes "DIGEST  NAME", or "DIGEST *NAME" in binary mode.
    case "$name" in
      "  "?* | " *"?*) name=${name#??} ;;
      *) digest= ;;
    esac
    digest=$(printf '%s' "$digest" | tr A-F a-f)
    case "$digest" in
      *[!0-9a-f]* | "") digest= ;;
    esac
    if [ ${#digest} -ne 64 ]; then
      report 2 "ERROR: $1: not a line of sha256sum: $entry"
      continue
    fi
    files=$((files + 1))
    case "$name" in
      /*) path=$name ;;
      *) path=$folder/$name ;;
    esac
    if ! readable "$path"; then report 2 "ERROR: $name: not a readable file"; continue; fi
    actual=$(sha256sum <"$path") || { report 2 "ERROR: $name: could not be read"; continue; }
    if [ "${actual%% *}" = "$digest" ]; then
      echo "valid: $name"
    else
      report 1 "INVALID: $name: its SHA-256 digest is not the one in $1"
    fi
  done <"$1"
  if [ "$files" -eq 0 ]; then report 2 "ERROR: $1 names no files"; fi
}

manifest=false
if [ "${1-}" = --manifest ]; then
  manifest=true
  shift
fi
[ $# -ge 1 ] || usage
key=$1
shift
if ! readable "$key"; then
  echo "ERROR: $key: the public key is not a readable file"
  exit 2
fi
if [ $# -eq 0 ]; then
  echo "ERROR: no files to check"
  exit 2
fi

if $manifest; then
  [ $# -eq 1 ] || usage
  check_manifest "$1"
  exit "$status"
fi
for file in "$@"; do
  case "$file" in
    *.sig)
      if named "${file%.sig}" "$@"; then continue; fi
      report 2 "ERROR: $file: a signature without its file ${file%.sig} among the files to check"
      continue
      ;;
  esac
  check_signature "$file" "$file.sig"
done
exit "$status"
