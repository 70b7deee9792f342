#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Runs one phase of `make test` and says how long it took, so that a slow
# phase shows in the log: scripts/timed.sh NAME COMMAND... The processor time
# (user and system, all processes) tells a slow phase from a busy machine.
set -uo pipefail
name=$1
shift
TIMEFORMAT="== $name: %0R s elapsed, %0U s user + %0S s system"
time "$@"
