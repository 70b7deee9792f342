# SPDX-License-Identifier: ISC
"""Checks quillmar signatures and switches with the `cryptography` package."""

import contextlib
import fcntl
import hashlib
import os
import re
import stat
import tempfile
import time

from cryptography.exceptions import InvalidSignature, UnsupportedAlgorithm
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, utils

# How far a switch's time stamp may lie ahead of this machine's clock.
CLOCK_ALLOWANCE = 300
# How old a switch may be, unless QUILLMAR_SWITCH_MAX_AGE says otherwise.
DEFAULT_MAX_AGE = 300
# How long a receiver waits while another one holds the state file.
LOCK_WAIT = 10

NIST_CURVES = (ec.SECP224R1, ec.SECP256R1, ec.SECP384R1, ec.SECP521R1)

# Two runs of hexadecimal digit pairs, either case, joined by one colon; a run
# may be empty (it stands for zero, which no valid signature holds).
SIGNATURE_TEXT = re.compile(r"((?:[0-9A-Fa-f]{2})*):((?:[0-9A-Fa-f]{2})*)")
TIMESTAMP_TEXT = re.compile(r"[1-9][0-9]{0,17}")
SECONDS_TEXT = re.compile(r"0|[1-9][0-9]{0,17}")
# The whole state file, as bytes: a time stamp and one line feed.
STATE_TEXT = re.compile(rb"[1-9][0-9]{0,17}\n")
STATE_LIMIT = 20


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
    if not isinstance(key.curve, NIST_CURVES):
        raise ValueError(f"not a NIST P curve: {path}")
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


def max_age():
    text = os.environ.get("QUILLMAR_SWITCH_MAX_AGE", str(DEFAULT_MAX_AGE))
    if SECONDS_TEXT.fullmatch(text) is None:
        raise ValueError(f"QUILLMAR_SWITCH_MAX_AGE is not a number of seconds: {text!r}")
    return int(text)


def freshness_problem(timestamp, last_accepted, now, oldest_age):
    """Why a validly signed switch must still be refused, or None to accept it.

    last_accepted is None before the first switch."""
    if timestamp > now + CLOCK_ALLOWANCE:
        return "too far in the future"
    if last_accepted is not None and timestamp <= last_accepted:
        return f"not newer than the last accepted switch ({last_accepted})"
    if timestamp < now - oldest_age:
        return "too old"
    return None


def lock_state(path):
    """Waits until this process alone holds the state file; the lock goes with the descriptor.

    The lock is on a file of its own next to the state, which is replaced on
    every write; it is never removed, as removing it would let two receivers
    lock two different files."""
    lock = os.open(f"{path}.lock", os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
    deadline = time.monotonic() + LOCK_WAIT
    while True:
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return lock
        except BlockingIOError:
            if time.monotonic() >= deadline:
                os.close(lock)
                raise ValueError(f"state file still in use after {LOCK_WAIT} seconds: {path}") from None
            time.sleep(0.01)


def read_state(path):
    """The last accepted time stamp, or None before the first switch."""
    try:
        mode = os.lstat(path).st_mode
    except FileNotFoundError:
        return None
    if not stat.S_ISREG(mode):
        raise ValueError(f"state file is not a regular file: {path}")
    with open(os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC), "rb") as state:
        content = state.read(STATE_LIMIT)
    if STATE_TEXT.fullmatch(content) is None:
        raise ValueError(f"state file does not hold a time stamp: {path}")
    return int(content)


def write_state(path, timestamp):
    """Replaces the state file whole, or leaves it as it was and raises."""
    folder = os.path.dirname(os.path.abspath(path))
    # An unpredictable name, created here (never through a link), mode 0600.
    fd, temp = tempfile.mkstemp(dir=folder, prefix=".switch-state.")
    try:
        with open(fd, "wb") as file:
            file.write(f"{timestamp}\n".encode("ascii"))
            file.flush()
            os.fsync(file.fileno())
        os.replace(temp, path)
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(temp)
        raise
    # The rename is on disk only once the folder is.
    directory = os.open(folder, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    try:
        os.fsync(directory)
    finally:
        os.close(directory)


def accept_switch(key, signature_text, value, timestamp_text, state_path):
    """Accepts a switch only when it is signed, newer than the last one, neither too old nor from the future.

    The new time stamp is on disk before this returns, so act on the switch afterwards."""
    timestamp = check_switch_signature(key, signature_text, value, timestamp_text)
    oldest_age = max_age()
    lock = lock_state(state_path)
    try:
        problem = freshness_problem(timestamp, read_state(state_path), int(time.time()), oldest_age)
        if problem is not None:
            raise Rejected(problem)
        write_state(state_path, timestamp)
    finally:
        os.close(lock)
