#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# The man page renders without a single warning. Usage: man_page_test.sh PAGE
set -euo pipefail
page=$1
# The renderers' own output is what the test reads, so a missing one would
# end it silently: it is named instead.
for tool in groff:groff-base man:man-db; do
  command -v "${tool%%:*}" >/dev/null ||
    { echo "man_page_test: ${tool%%:*} is missing (Debian package ${tool#*:}; make test installs it)"; exit 1; }
done
warnings=$(groff -ww -man -Tutf8 -z "$page" 2>&1)
if [[ -n $warnings ]]; then
  echo "groff warnings:"; echo "$warnings"; exit 1
fi
rendered=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
if [[ -n $rendered ]]; then
  echo "man warnings:"; echo "$rendered"; exit 1
fi
text=$(MANWIDTH=80 man -l "$page" 2>/dev/null)
# Every command, flag and exit status is there.
for word in generate sign sign-switcher verify help --key --signature --help --version \
    "EXIT STATUS" "The signature is valid" "Invalid signature" signagure: timestamp: private.pem public.pem \
    EXAMPLES CAVEATS /dev/stdin "U+000D" "No help topic for" 'case "$status:$line"' '|| status=$?' \
    SHA256SUMS "-outform DER" /usr/share/doc/quillmar/ README.md docs/signing-releases.md docs/receivers.md \
    examples/ci/check-release.sh examples/ci/sign-release.sh examples/receivers/ "Node.js, Go, C"; do
  grep -qF -- "$word" <<<"$text" || { echo "missing from the man page: $word"; exit 1; }
done
echo "1 passed, 0 failed"
