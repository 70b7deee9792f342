# SPDX-License-Identifier: ISC
"""Signed on/off switches: the signature check and acceptance under the freshness rule."""

import asyncio
import hashlib
import os
import re
import time
from typing import Optional, Union

from .errors import ReceiverError, Rejected
from .keys import PublicKey
from .signatures import verify_digest
from .state import read_state, write_state
from .locking import StateLock

# How far a switch's time stamp may lie ahead of this machine's clock, unless the caller says otherwise.
CLOCK_ALLOWANCE = 300
# How old a switch may be, unless the caller or QUILLMAR_SWITCH_MAX_AGE says otherwise.
DEFAULT_MAX_AGE = 300
MAX_AGE_VARIABLE = "QUILLMAR_SWITCH_MAX_AGE"

TIMESTAMP_TEXT = re.compile(r"[1-9][0-9]{0,17}")
SECONDS_TEXT = re.compile(r"0|[1-9][0-9]{0,17}")
TIMESTAMP_LIMIT = 10**18

Timestamp = Union[str, int]


def _is_integer(value: object) -> bool:
    # bool is an int to Python, but True is no time stamp.
    return isinstance(value, int) and not isinstance(value, bool)


def timestamp_value(timestamp: Timestamp) -> int:
    """The time stamp as an integer: text as quillmar prints it, or an integer in the same range."""
    if isinstance(timestamp, str) and TIMESTAMP_TEXT.fullmatch(timestamp) is not None:
        return int(timestamp)
    if _is_integer(timestamp) and 1 <= timestamp < TIMESTAMP_LIMIT:  # type: ignore[operator]
        return int(timestamp)
    raise Rejected("malformed", "malformed time stamp")


def check_switch(key: PublicKey, signature_text: str, value: str, timestamp: Timestamp) -> None:
    """Returns when the switch is validly signed; says nothing about its freshness."""
    _signed_timestamp(key, signature_text, value, timestamp)


def _signed_timestamp(key: PublicKey, signature_text: str, value: str, timestamp: Timestamp) -> int:
    if not isinstance(value, str) or value not in ("true", "false"):
        raise Rejected("malformed", "value must be true or false")
    seconds = timestamp_value(timestamp)
    # The signed bytes: the value and the decimal time stamp, nothing between or after.
    message = f"{value}{seconds}".encode("ascii")
    verify_digest(key, signature_text, hashlib.sha256(message).digest())
    return seconds


def default_max_age() -> int:
    """QUILLMAR_SWITCH_MAX_AGE, read when a call leaves the maximum age out; else 300."""
    text = os.environ.get(MAX_AGE_VARIABLE, str(DEFAULT_MAX_AGE))
    if SECONDS_TEXT.fullmatch(text) is None:
        raise ReceiverError("argument", f"{MAX_AGE_VARIABLE} is not a number of seconds: {text!r}")
    return int(text)


def _seconds(name: str, value: object) -> int:
    if not _is_integer(value) or value < 0:  # type: ignore[operator]
        raise ReceiverError("argument", f"{name} must be a whole number of seconds, 0 or more: {value!r}")
    return int(value)  # type: ignore[call-overload]


def freshness_problem(timestamp: int, last_accepted: Optional[int], now: int, max_age: int,
                      clock_allowance: int) -> Optional[Rejected]:
    """Why a validly signed switch must still be refused, or None to accept it.

    last_accepted is None before the first switch."""
    if timestamp > now + clock_allowance:
        return Rejected("future", "too far in the future")
    if last_accepted is not None and timestamp <= last_accepted:
        return Rejected("replayed", f"not newer than the last accepted switch ({last_accepted})")
    if timestamp < now - max_age:
        return Rejected("stale", "too old")
    return None


def accept_switch(key: PublicKey, signature_text: str, value: str, timestamp: Timestamp,
                  state_path: "Union[str, os.PathLike[str]]", *, max_age: Optional[int] = None,
                  clock_allowance: int = CLOCK_ALLOWANCE, now: Optional[int] = None) -> Optional[str]:
    """Accepts a switch only when it is signed, newer than the last one, neither too old nor from the future.

    The new time stamp is on disk before this returns, so act on the switch
    afterwards. max_age defaults to QUILLMAR_SWITCH_MAX_AGE, else 300 seconds;
    now (seconds since 1970) defaults to this machine's clock.

    Returns None, or a warning to log when the switch is accepted but the
    state's folder could not be flushed after the new state was renamed into
    place (a power cut may bring the old state back). Whatever raises leaves
    the old state."""
    seconds = _signed_timestamp(key, signature_text, value, timestamp)
    oldest = default_max_age() if max_age is None else _seconds("max_age", max_age)
    allowance = _seconds("clock_allowance", clock_allowance)
    clock = int(time.time()) if now is None else _seconds("now", now)
    try:
        path = os.fspath(state_path)
    except TypeError as error:
        raise ReceiverError("argument", str(error)) from None
    # "" would lock and write ".lock" and a temporary file in the working folder.
    if not isinstance(path, str):
        raise ReceiverError("argument", f"the state path must be text, not {type(path).__name__}")
    if path == "":
        raise ReceiverError("argument", "the state path is empty: give the path of the state file")
    with StateLock(path):
        problem = freshness_problem(seconds, read_state(path), clock, oldest, allowance)
        if problem is not None:
            raise problem
        return write_state(path, seconds)


async def accept_switch_async(key: PublicKey, signature_text: str, value: str, timestamp: Timestamp,
                              state_path: "Union[str, os.PathLike[str]]", *, max_age: Optional[int] = None,
                              clock_allowance: int = CLOCK_ALLOWANCE, now: Optional[int] = None) -> Optional[str]:
    """accept_switch for asyncio: the same rule and state, judged in a worker thread.

    accept_switch waits up to 10 seconds for the state's lock and then flushes
    the state to disk; here the event loop runs on meanwhile. Once started,
    the call runs to its end even when the awaiting task is cancelled: a
    cancelled call may still have accepted the switch (the state file says).
    Returns what accept_switch returns: None, or a warning to log."""
    return await asyncio.to_thread(accept_switch, key, signature_text, value, timestamp, state_path,
                                   max_age=max_age, clock_allowance=clock_allowance, now=now)
