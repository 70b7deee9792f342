#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Clones this checkout's last commit twice, into folders whose paths differ in
# name and length, runs `make package windows` in each one after the other,
# and compares every file in the two dist/ folders byte for byte: the three
# .debs (the program, libquillmar-receiver1, libquillmar-receiver-dev), each
# of which must be there, and the Windows artifacts (the program's zip and
# the C library's). When a file differs it says where: the differing members
# of the .deb and of the archives inside it, the differing zip entries, the PE
# header fields of quillmar.exe, and the first differing bytes. Exit status 0
# when everything is identical.
# The clones are removed afterwards unless something differed or failed.
# With ARCH (arm64) the clones build `make package ARCH=arm64` instead.
# Usage: scripts/reproducible-check.sh [ARCH] (`make reproducible-check [ARCH=arm64]`)
set -euo pipefail
cd "$(dirname "$0")/.."
origin=$PWD
targets=(package windows)
[[ -z ${1:-} ]] || targets=(package "ARCH=$1")
commit=$(git rev-parse HEAD)
if [[ -n $(git status --porcelain --untracked-files=no) ]]; then
  echo "note: uncommitted changes are left out; the check builds commit $commit"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/quillmar-reproducible.XXXXXX")
keep=1
trap '[[ $keep -eq 1 ]] && echo "clones and logs kept in $work" || rm -rf "$work"' EXIT
first=$work/one
second=$work/second-clone/with/a/longer/path
# The builds take their time stamp from the commit, not from the clock or
# from anything the caller set.
unset SOURCE_DATE_EPOCH
for clone in "$first" "$second"; do
  mkdir -p "$(dirname "$clone")"
  git clone --quiet "$origin" "$clone"
  git -C "$clone" checkout --quiet --detach "$commit"
  echo "building in $clone"
  if ! make -C "$clone" "${targets[@]}" >"$clone.log" 2>&1; then
    echo "the build in $clone failed; the end of $clone.log:"
    tail -n 30 "$clone.log"
    exit 1
  fi
done

explain_deb() {
  local a=$1 b=$2 scratch=$work/deb
  mkdir -p "$scratch/a" "$scratch/b"
  (cd "$scratch/a" && ar x "$a") && (cd "$scratch/b" && ar x "$b")
  diff <(ar tv "$a") <(ar tv "$b") | sed 's/^/    ar: /' || true
  for member in $(ar t "$a"); do
    cmp -s "$scratch/a/$member" "$scratch/b/$member" && continue
    echo "    member $member differs"
    case $member in
      *.tar.*)
        diff <(tar -tvf "$scratch/a/$member") <(tar -tvf "$scratch/b/$member") | sed 's/^/      listing: /' || true
        mkdir -p "$scratch/a/${member%%.*}" "$scratch/b/${member%%.*}"
        tar -xf "$scratch/a/$member" -C "$scratch/a/${member%%.*}"
        tar -xf "$scratch/b/$member" -C "$scratch/b/${member%%.*}"
        diff -rq "$scratch/a/${member%%.*}" "$scratch/b/${member%%.*}" | sed 's/^/      /' || true
        ;;
    esac
  done
}

explain_zip() {
  python3 - "$1" "$2" <<'EOF'
import sys, zipfile
def entries(path):
    with zipfile.ZipFile(path) as z:
        return [(i.filename, i.date_time, i.CRC, i.file_size, i.external_attr, i.create_system) for i in z.infolist()]
a, b = entries(sys.argv[1]), entries(sys.argv[2])
for x, y in zip(a, b):
    if x != y:
        print("    entry differs:", x, "|", y)
if len(a) != len(b):
    print("    entry count differs:", len(a), len(b))
EOF
}

explain_exe() {
  diff <(x86_64-w64-mingw32-objdump -p "$1") <(x86_64-w64-mingw32-objdump -p "$2") | grep '^[<>]' |
    head -n 20 | sed 's/^/    PE: /' || true
}

status=0
version=$(scripts/version.sh)
for package in quillmar libquillmar-receiver1 libquillmar-receiver-dev; do
  deb=${package}_${version}_${1:-$(dpkg --print-architecture)}.deb
  [[ -f $first/dist/$deb ]] || { echo "MISSING: $deb was not built"; status=1; }
done
names=$( (cd "$first/dist" && ls) ; (cd "$second/dist" && ls) )
for name in $(sort -u <<<"$names"); do
  a=$first/dist/$name b=$second/dist/$name
  if [[ ! -f $a || ! -f $b ]]; then
    echo "DIFFERS: $name is built in one clone only"; status=1; continue
  fi
  if cmp -s "$a" "$b"; then
    echo "identical: $name ($(sha256sum <"$a" | cut -c1-16)…)"
    continue
  fi
  status=1
  echo "DIFFERS: $name; first differing bytes (offset, octal values):"
  cmp -l "$a" "$b" | head -n 5 | sed 's/^/    /' || true
  case $name in
    *.deb) explain_deb "$a" "$b" ;;
    *.zip) explain_zip "$a" "$b" ;;
    *.exe) explain_exe "$a" "$b" ;;
  esac
done
[[ -n $names ]] || { echo "no artifacts were built"; status=1; }

if [[ $status -eq 0 ]]; then
  keep=0
  echo "reproducible: both clones built identical artifacts"
fi
exit $status
