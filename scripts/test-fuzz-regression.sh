#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Runs each fuzz target once over its checked-in corpus (fuzz/corpus/TARGET):
# every input that ever mattered, seeds and past findings, must still pass.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh clang-14 libclang-rt-14-dev libstdc++-12-dev
fuzz/run.sh --regress
