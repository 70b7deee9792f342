# SPDX-License-Identifier: ISC
"""Checks quillmar signatures and signed on/off switches.

Everything raised is a QuillmarError: Rejected for a refused signature or
switch (a verdict), ReceiverError for a problem that is no verdict; each
carries a stable `code`."""

from .errors import QuillmarError, ReceiverError, Rejected
from .keys import PublicKey, load_public_key, load_public_key_file
from .signatures import verify_bytes, verify_digest, verify_file, verify_stream
from .switches import accept_switch, accept_switch_async, check_switch

__version__ = "1.1.0"

__all__ = [
    "PublicKey",
    "QuillmarError",
    "ReceiverError",
    "Rejected",
    "accept_switch",
    "accept_switch_async",
    "check_switch",
    "load_public_key",
    "load_public_key_file",
    "verify_bytes",
    "verify_digest",
    "verify_file",
    "verify_stream",
]
