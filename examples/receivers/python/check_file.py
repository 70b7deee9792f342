#!/usr/bin/env python3
# SPDX-License-Identifier: ISC
"""Usage: check_file.py PUBLIC_KEY SIGNATURE FILE

Exits 0 only when SIGNATURE is a valid quillmar signature of FILE.
Needs the quillmar-receiver package (receivers/python)."""

import sys

from quillmar_receiver import QuillmarError, Rejected, load_public_key_file, verify_file

if len(sys.argv) != 4:
    sys.exit("error: usage: check_file.py PUBLIC_KEY SIGNATURE FILE")
key_path, signature, path = sys.argv[1:]
try:
    verify_file(load_public_key_file(key_path), signature, path)
except Rejected as rejected:
    print(rejected)
    sys.exit(1)
except QuillmarError as error:
    sys.exit(f"error: {error}")
print("valid signature")
