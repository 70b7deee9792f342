#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Usage: check_switch.sh PUBLIC_KEY SIGNATURE true|false TIMESTAMP STATE_FILE
# Exits 0 only for a validly signed switch newer than the one last accepted
# (whose time stamp STATE_FILE keeps); act on the switch only then. A warning
# on standard error says the switch is accepted but its state may not survive
# a power cut.
# QUILLMAR_SWITCH_MAX_AGE: how old a switch may be, in seconds (default 300).
set -u
# shellcheck source=receiver.sh
source "$(dirname "$0")/receiver.sh"

[[ $# -eq 5 ]] || { echo "error: usage: check_switch.sh PUBLIC_KEY SIGNATURE true|false TIMESTAMP STATE_FILE" >&2; exit 1; }
check_public_key "$1" || exit 1
accept_switch "$@" || exit 1
echo "accepted: $3 at $4"
# Accepted all the same: the state may not survive a power cut.
[[ -z $STATE_WARNING ]] || echo "warning: $STATE_WARNING" >&2
