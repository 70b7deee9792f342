#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# The bash completion script, sourced in a real bash, offers the program's own
# candidates. Usage: completion_test.sh PROGRAM SCRIPT
set -euo pipefail
program=$1 script=$2
bin=$(mktemp -d)
trap 'rm -rf "$bin"' EXIT
ln -s "$program" "$bin/quillmar"

complete_words() {
  # Prints COMPREPLY, one per line, for the command line "$@" with the cursor
  # on the last word.
  PATH="$bin:$PATH" bash --norc --noprofile -c '
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
    _quillmar
    printf "%s\n" "${COMPREPLY[@]}"' _ "$script" "$@"
}

failures=0
expect() {
  local want=$1
  shift
  local got
  got=$(complete_words "$@" | tr '\n' ' ')
  if [[ $got != "$want" ]]; then
    echo "FAIL: quillmar ${*:2}<TAB>: got [$got], want [$want]"
    failures=$((failures + 1))
  else
    echo "ok: quillmar ${*:2}<TAB> -> $got"
  fi
}

expect "sign sign-switcher " quillmar si
expect "--help -h --version -v --key -k --help -h " quillmar sign -
expect "--help -h --version -v -k --signature -s --help -h " quillmar verify --key x -
expect "--key " quillmar sign --k
expect "generate g sign s sign-switcher ss verify v help h " quillmar ""

echo "$((5 - failures)) passed, $failures failed"
[[ $failures -eq 0 ]]
