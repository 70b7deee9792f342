#!/usr/bin/env python3
# SPDX-License-Identifier: ISC
"""Usage: check_switch.py PUBLIC_KEY SIGNATURE true|false TIMESTAMP STATE_FILE

Exits 0 only for a validly signed switch newer than the one last accepted
(whose time stamp STATE_FILE keeps); act on the switch only then. A
warning on standard error says the switch is accepted but its state may not
survive a power cut.
QUILLMAR_SWITCH_MAX_AGE: how old a switch may be, in seconds (default 300).
Needs the quillmar-receiver package (receivers/python)."""

import sys

from quillmar_receiver import QuillmarError, Rejected, accept_switch, load_public_key_file

if len(sys.argv) != 6:
    sys.exit("error: usage: check_switch.py PUBLIC_KEY SIGNATURE true|false TIMESTAMP STATE_FILE")
key_path, signature, value, timestamp, state_path = sys.argv[1:]
try:
    warning = accept_switch(load_public_key_file(key_path), signature, value, timestamp, state_path)
except Rejected as rejected:
    print(rejected)
    sys.exit(1)
except QuillmarError as error:
    sys.exit(f"error: {error}")
print(f"accepted: {value} at {timestamp}")
# Accepted all the same: the state may not survive a power cut.
if warning is not None:
    print(f"warning: {warning}", file=sys.stderr)
