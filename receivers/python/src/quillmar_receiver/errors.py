# SPDX-License-Identifier: ISC
"""The two kinds of failure a receiver reports, each with a stable code to branch on."""


class QuillmarError(Exception):
    """Anything this package raises; `code` names the case, str() explains it."""

    def __init__(self, code: str, message: str) -> None:
        super().__init__(message)
        self.code = code


class Rejected(QuillmarError):
    """A verdict: the signature or switch is refused.

    code: malformed, invalid, stale, future or replayed."""


class ReceiverError(QuillmarError):
    """No verdict could be reached: the key, the state, the lock, the data or a parameter is at fault.

    code: key, state, lock, io or argument."""
