#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Every test suite again, built with AddressSanitizer (leak checks on) and
# UndefinedBehaviorSanitizer, stopping at the first report: preset `asan` in
# build/asan. The end-to-end tests there run the sanitized program. The
# receivers' tests are left out: they check the Python, Node.js and shell
# receivers, and the signing they rely on is covered by the other suites here.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset asan
cmake --build --preset asan
ctest --preset asan
# The receiver library promises that any number of threads may share a key
# and accept switches at once: its tests again under ThreadSanitizer.
cmake --preset tsan
cmake --build --preset tsan
ctest --preset tsan
