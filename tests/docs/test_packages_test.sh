#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# docs/development.md lists exactly the packages `make test` installs, so the
# list a new maintainer reads cannot fall behind the Makefile.
# Usage: test_packages_test.sh SOURCE_DIR
set -euo pipefail
root=$1
installed=$(make -s -C "$root" --no-print-directory print-test-packages | sort)
listed=$(sed -n '/<!-- test-packages:begin -->/,/<!-- test-packages:end -->/p' "$root/docs/development.md" |
  sed -n 's/^| `\([^`]*\)` |.*/\1/p' | sort)
if [[ $installed != "$listed" ]]; then
  echo "docs/development.md and make print-test-packages differ (< installed, > listed):"
  diff <(echo "$installed") <(echo "$listed") || true
  exit 1
fi
echo "1 passed, 0 failed"
