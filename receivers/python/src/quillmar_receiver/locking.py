# SPDX-License-Identifier: ISC
"""An exclusive lock on a file of its own next to the state, with the platform's own locking.

The platform's module is imported when a lock is taken, not when the package
is imported: checking a signature needs no lock, and `fcntl` exists only on
POSIX systems, `msvcrt` only on Windows."""

import errno
import os
import time
from typing import Callable, Tuple

from .errors import ReceiverError

# How long a receiver waits while another one holds the state file.
LOCK_WAIT = 10

# Open flags this platform may lack: Windows has no links to refuse here and
# no close-on-exec flag, but needs binary mode.
OPEN_FLAGS = getattr(os, "O_NOFOLLOW", 0) | getattr(os, "O_CLOEXEC", 0) | getattr(os, "O_BINARY", 0)

TryLock = Callable[[int], bool]
Unlock = Callable[[int], None]


def _posix() -> Tuple[TryLock, Unlock]:
    import fcntl  # pylint: disable=import-outside-toplevel
    import struct  # pylint: disable=import-outside-toplevel

    # Linux's open file description locks: a write lock on the whole file that
    # belongs to the open file, as flock does, and that a classic POSIX record
    # lock (Java's FileChannel.lock) conflicts with, which flock never sees.
    # Other systems have flock alone.
    ofd_setlk = getattr(fcntl, "F_OFD_SETLK", None)

    def whole_file(lock_type: int) -> bytes:
        # struct flock with 64-bit offsets, as Linux takes it for these locks
        # everywhere (flock64 on 32-bit systems): l_type, l_whence, l_start,
        # l_len, l_pid (0, as these locks require), padded at the end as C does.
        return struct.pack("@hhqqi0q", lock_type, os.SEEK_SET, 0, 0, 0)

    def try_lock(fd: int) -> bool:
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            return False
        if ofd_setlk is None:
            return True
        # flock first, then the record lock, as every receiver takes them;
        # without the second the first goes back, so that no two receivers
        # each hold one and wait for the other.
        try:
            fcntl.fcntl(fd, ofd_setlk, whole_file(fcntl.F_WRLCK))
            return True
        except OSError as error:
            fcntl.flock(fd, fcntl.LOCK_UN)
            if error.errno in (errno.EAGAIN, errno.EACCES):
                return False
            raise

    def unlock(fd: int) -> None:
        if ofd_setlk is not None:
            fcntl.fcntl(fd, ofd_setlk, whole_file(fcntl.F_UNLCK))
        fcntl.flock(fd, fcntl.LOCK_UN)

    return try_lock, unlock


def _windows() -> Tuple[TryLock, Unlock]:
    import msvcrt  # pylint: disable=import-outside-toplevel,import-error

    # msvcrt locks bytes from the current position: always the first byte,
    # which need not exist.
    def try_lock(fd: int) -> bool:
        os.lseek(fd, 0, os.SEEK_SET)
        try:
            msvcrt.locking(fd, msvcrt.LK_NBLCK, 1)  # type: ignore[attr-defined]
            return True
        except OSError as error:
            if error.errno in (errno.EACCES, errno.EDEADLK):
                return False
            raise

    def unlock(fd: int) -> None:
        os.lseek(fd, 0, os.SEEK_SET)
        msvcrt.locking(fd, msvcrt.LK_UNLCK, 1)  # type: ignore[attr-defined]

    return try_lock, unlock


def platform_locking() -> Tuple[TryLock, Unlock]:
    for choose in (_posix, _windows):
        try:
            return choose()
        except ImportError:
            continue
    raise ReceiverError("lock", "no way to lock the state file on this platform (neither fcntl nor msvcrt)")


class StateLock:
    """Holds the lock from `with` until the block ends; the lock file is never removed.

    The lock is on a file of its own because the state is replaced on every
    write; removing the lock file would let two receivers lock two different
    files."""

    def __init__(self, state_path: str) -> None:
        self.path = state_path
        self.fd = -1
        self.unlock: Unlock = lambda fd: None

    def __enter__(self) -> "StateLock":
        try_lock, self.unlock = platform_locking()
        try:
            self.fd = os.open(f"{self.path}.lock", os.O_RDWR | os.O_CREAT | OPEN_FLAGS, 0o600)
        except (OSError, ValueError) as error:  # ValueError: a path with a zero byte
            raise ReceiverError("state", f"cannot open the state's lock file: {error}") from None
        deadline = time.monotonic() + LOCK_WAIT
        try:
            while not try_lock(self.fd):
                if time.monotonic() >= deadline:
                    raise ReceiverError("lock", f"state file still in use after {LOCK_WAIT} seconds: {self.path}")
                time.sleep(0.01)
        except OSError as error:
            os.close(self.fd)
            raise ReceiverError("lock", f"cannot lock the state file: {error}") from None
        except BaseException:
            os.close(self.fd)
            raise
        return self

    def __exit__(self, *exc: object) -> None:
        try:
            self.unlock(self.fd)
        except OSError:
            pass  # closing the descriptor releases it all the same
        os.close(self.fd)
