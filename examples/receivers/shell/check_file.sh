#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Usage: check_file.sh PUBLIC_KEY SIGNATURE FILE
# Exits 0 only when SIGNATURE is a valid quillmar signature of FILE.
set -u
# shellcheck source=receiver.sh
source "$(dirname "$0")/receiver.sh"

[[ $# -eq 3 ]] || { echo "error: usage: check_file.sh PUBLIC_KEY SIGNATURE FILE" >&2; exit 1; }
[[ -f $3 && -r $3 ]] || { echo "error: cannot read $3" >&2; exit 1; }
check_public_key "$1" || exit 1
verify_sha256 "$1" "$2" "$3" || exit 1
echo "valid signature"
