#!/bin/sh
# SPDX-License-Identifier: ISC
# Checks a release signed with quillmar, in a CI job or on a user's machine.
#
#   sh check-release.sh --manifest [--] KEY SHA256SUMS
#     checks SHA256SUMS against SHA256SUMS.sig with the public key KEY, then
#     every file it names (beside it) against the SHA-256 digest it lists.
#     SHA256SUMS is read as `sha256sum -c` reads it: text and binary lines,
#     the `\` lines of names with a backslash or a line feed, the --tag form;
#     blank lines and `#` comments are skipped. A line ending in a carriage
#     return (a manifest saved with Windows line ends) is an error.
#   sh check-release.sh [--] KEY FILE...
#     checks each FILE against its signature in FILE.sig. A FILE.sig given
#     together with its FILE is checked as that file's signature, so `dist/*`
#     may be given; one given without its FILE is an error.
#
# One line a file: "valid: FILE", "INVALID: FILE" or "ERROR: FILE: why", with
# quillmar's own failure line on standard error. Status 0 only when at least
# one file was checked and every one is valid; 1 when a signature or digest
# is invalid; 2 when a check could not be made (no files, a missing
# signature, an unreadable key or file, a bad manifest). The same under
# `set -e` and `sh -e`. A name holding a backslash or a control character is
# printed as sha256sum prints it: a leading `\`, then `\\`, `\n`, `\r`,
# `\t` or `\xHH` in their place.

usage() {
  echo "usage: sh check-release.sh --manifest [--] KEY SHA256SUMS" >&2
  echo "       sh check-release.sh [--] KEY FILE..." >&2
  exit 2
}

status=0
# Reports one file that is not valid; the worst outcome is the status.
report() { # STATUS LINE
  printf '%s\n' "$2"
  if [ "$1" -gt "$status" ]; then status=$1; fi
}

# NAME as it can be printed: a terminal must not act on a byte of a name.
shown() { # NAME
  case "$1" in
    *[[:cntrl:]\\]*) ;;
    *)
      printf '%s' "$1"
      return
      ;;
  esac
  printf '\\'
  printf '%s' "$1" | od -An -v -tx1 | tr -s ' \n' '\n\n' | while read -r byte; do
    case "$byte" in
      "") ;;
      5c) printf '\\\\' ;;
      0a) printf '\\n' ;;
      0d) printf '\\r' ;;
      09) printf '\\t' ;;
      [01]? | 7f) printf '\\x%s' "$byte" ;;
      *) printf "\\$(printf %o "0x$byte")" ;;
    esac
  done
}

readable() { [ -f "$1" ] && [ -r "$1" ]; }

# Checks FILE against the signature text in SIGNATURE_FILE and says so.
check_signature() { # FILE SIGNATURE_FILE
  file=$(shown "$1")
  if ! readable "$1"; then report 2 "ERROR: $file: not a readable file"; return; fi
  if ! readable "$2"; then report 2 "ERROR: $file: no readable signature $(shown "$2")"; return; fi
  verified=0
  line=$(quillmar verify -k "$key" -s "$(cat -- "$2")" -- "$1") || verified=$?
  case "$verified:$line" in
    "0:The signature is valid") printf 'valid: %s\n' "$file" ;;
    "0:Invalid signature") report 1 "INVALID: $file" ;;
    *) report 2 "ERROR: $file: quillmar verify ended with status $verified" ;;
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

# The name of an escaped line with `\\` and `\n` undone; fails on any other
# escape, as sha256sum does.
unescaped() { # NAME
  rest=$1
  while :; do
    case "$rest" in
      *\\*) ;;
      *) break ;;
    esac
    printf '%s' "${rest%%\\*}"
    rest=${rest#*\\}
    case "$rest" in
      \\*) printf '\\' ;;
      n*) printf '\n' ;;
      *) return 1 ;;
    esac
    rest=${rest#?}
  done
  # A trailing x keeps the line feeds at the end of a name from $(...).
  printf '%sx' "$rest"
}

# Splits one manifest line into $digest and $name; fails on a line that
# sha256sum -c would not read.
parse_line() { # LINE
  entry=$1
  while :; do
    case "$entry" in
      [" 	"]*) entry=${entry#?} ;;
      *) break ;;
    esac
  done
  escaped=false
  case "$entry" in
    \\*)
      escaped=true
      entry=${entry#?}
      ;;
  esac
  case "$entry" in
    "SHA256 ("*") = "*)
      digest=${entry##*") = "}
      name=${entry#"SHA256 ("}
      name=${name%") = "*}
      ;;
    *)
      digest=${entry%%[" 	"]*}
      name=${entry#"$digest"}
      # sha256sum writes "DIGEST  NAME", or "DIGEST *NAME" in binary mode.
      case "$name" in
        "  "?* | " *"?*) name=${name#??} ;;
        *) return 1 ;;
      esac
      ;;
  esac
  digest=$(printf '%s' "$digest" | tr A-F a-f)
  case "$digest" in
    *[!0-9a-f]* | "") return 1 ;;
  esac
  [ ${#digest} -eq 64 ] || return 1
  [ -n "$name" ] || return 1
  if $escaped; then
    name=$(unescaped "$name") || return 1
    name=${name%x}
  fi
}

check_manifest() { # SHA256SUMS
  check_signature "$1" "$1.sig"
  # Digests from a manifest that is not valid prove nothing.
  if [ "$status" -ne 0 ]; then exit "$status"; fi
  manifest_name=$(shown "$1")
  folder=$(dirname -- "$1")
  number=0
  lines=0
  cr=$(printf '\r')
  while IFS= read -r line || [ -n "$line" ]; do
    number=$((number + 1))
    case "$line" in
      "" | "#"*) continue ;;
    esac
    lines=$((lines + 1))
    case "$line" in
      *"$cr")
        report 2 "ERROR: $manifest_name: line $number ends in CR (a Windows line end)"
        continue
        ;;
    esac
    if ! parse_line "$line"; then
      report 2 "ERROR: $manifest_name: line $number is not a line of sha256sum: $(shown "$line")"
      continue
    fi
    file=$(shown "$name")
    case "$name" in
      /*) path=$name ;;
      *) path=$folder/$name ;;
    esac
    if ! readable "$path"; then report 2 "ERROR: $file: not a readable file"; continue; fi
    actual=$(sha256sum <"$path") || { report 2 "ERROR: $file: could not be read"; continue; }
    if [ "${actual%% *}" = "$digest" ]; then
      printf 'valid: %s\n' "$file"
    else
      report 1 "INVALID: $file: its SHA-256 digest is not the one in $manifest_name"
    fi
  done <"$1"
  if [ "$lines" -eq 0 ]; then report 2 "ERROR: $manifest_name names no files"; fi
}

manifest=false
if [ "${1-}" = --manifest ]; then
  manifest=true
  shift
fi
if [ "${1-}" = -- ]; then shift; fi
[ $# -ge 1 ] || usage
key=$1
shift
if ! readable "$key"; then
  printf 'ERROR: %s: the public key is not a readable file\n' "$(shown "$key")"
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
      report 2 "ERROR: $(shown "$file"): a signature without its file $(shown "${file%.sig}") among the files to check"
      continue
      ;;
  esac
  check_signature "$file" "$file.sig"
done
exit "$status"
