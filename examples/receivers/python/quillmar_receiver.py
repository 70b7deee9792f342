# SPDX-License-Identifier: ISC
"""Checks quillmar signatures and switches with the `cryptography` package."""

import hashlib
import os
import re
import tempfile
import time

from cryptography.exceptions import InvalidSignature, UnsupportedAlgorithm
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, utils

# How far a switch's time stamp may lie ahead of this machine's clock.
CLOCK_ALLOWANCE = 300

# Two runs of hexadecimal digit pairs, either case, joined by one colon; a run
# may be empty (it stands for zero, which no valid signature holds).
SIGNATURE_TEXT = re.compile(r"((?:[0-9A-Fa-f]{2})*):((?:[0-9A-Fa-f]{2})*)")
TIMESTAMP_TEXT = re.compile(r"[1-9][0-9]{0,17}")


class Rejected(Exception):
    """The input is not a valid (or fresh) quillmar signature; the text says why."""


def load_public_key(path):
    with open(path, "rb") as pem:
        try:
            key = serialization.load_pem_public_key(pem.read())
        except (ValueError, UnsupportedAlgorithm):
            key = None
    if not isinstance(key, ec.EllipticCurvePublicKey):
        raise ValueError(f"not an EC public key: {path}")
    return key


def signature_der(text):
    """The DER form that `cryptography` verifies, from the `r:s` text."""
    match = SIGNATURE_TEXT.fullmatch(text)
    if match is None:
        raise Rejected("malformed signature text")
    r, s = (int(half or "0", 16) for half in match.groups())
    return utils.encode_dss_signature(r, s)


def verify_digest(key, signature_text, digest):
    # P-224 signs the leftmost 224 bits of the SHA-256 digest; the library
    # truncates the same way.
    try:
        key.verify(signature_der(signature_text), digest, ec.ECDSA(utils.Prehashed(hashes.SHA256())))
    except InvalidSignature:
        raise Rejected("invalid signature") from None


def file_sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as file:
        while chunk := file.read(65536):
            digest.update(chunk)
    return digest.digest()


def check_file(key, signature_text, path):
    verify_digest(key, signature_text, file_sha256(path))


def switch_message(value, timestamp):
    """The signed bytes: the value and the decimal time stamp, nothing between or after."""
    return f"{value}{timestamp}".encode("ascii")


def check_switch_signature(key, signature_text, value, timestamp_text):
    if value not in ("true", "false"):
        raise Rejected("value must be true or false")
    if TIMESTAMP_TEXT.fullmatch(timestamp_text) is None:
        raise Rejected("malformed time stamp")
    verify_digest(key, signature_text, hashlib.sha256(switch_message(value, timestamp_text)).digest())
    return int(timestamp_text)


def freshness_problem(timestamp, last_accepted, now):
    """Why a validly signed switch must still be refused, or None to accept it.

    last_accepted is None before the first switch."""
    if timestamp > now + CLOCK_ALLOWANCE:
        return "too far in the future"
    if last_accepted is None:
        if timestamp < now - CLOCK_ALLOWANCE:
            return "too old for a first switch"
    elif timestamp <= last_accepted:
        return f"not newer than the last accepted switch ({last_accepted})"
    return None


def read_state(path):
    try:
        with open(path, encoding="ascii") as state:
            text = state.read()
    except FileNotFoundError:
        return None
    if re.fullmatch(r"[0-9]{1,18}\n?", text) is None:
        raise ValueError(f"state file does not hold a time stamp: {path}")
    return int(text)


def write_state(path, timestamp):
    # A crash leaves either the old or the new file, never a torn one.
    folder = os.path.dirname(os.path.abspath(path))
    with tempfile.NamedTemporaryFile("w", dir=folder, prefix=".switch-state.", delete=False) as temp:
        temp.write(f"{timestamp}\n")
        temp.flush()
        os.fsync(temp.fileno())
    os.replace(temp.name, path)


def accept_switch(key, signature_text, value, timestamp_text, state_path):
    """Accepts a switch only when it is signed, newer than the last one, and not from the future.

    The new time stamp is on disk before this returns, so act on the switch afterwards."""
    timestamp = check_switch_signature(key, signature_text, value, timestamp_text)
    problem = freshness_problem(timestamp, read_state(state_path), int(time.time()))
    if problem is not None:
        raise Rejected(problem)
    write_state(state_path, timestamp)
