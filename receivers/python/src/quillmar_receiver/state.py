# SPDX-License-Identifier: ISC
"""The state file: the last accepted time stamp, replaced whole on every write."""

import contextlib
import os
import re
import stat
import tempfile
from typing import Optional

from .errors import ReceiverError
from .locking import OPEN_FLAGS

# The whole state file, as bytes: a time stamp and one line feed.
STATE_TEXT = re.compile(rb"[1-9][0-9]{0,17}\n")
STATE_LIMIT = 20


def read_state(path: str) -> Optional[int]:
    """The last accepted time stamp, or None before the first switch."""
    try:
        try:
            mode = os.lstat(path).st_mode
        except FileNotFoundError:
            return None
        if not stat.S_ISREG(mode):
            raise ReceiverError("state", f"state file is not a regular file: {path}")
        with open(os.open(path, os.O_RDONLY | OPEN_FLAGS), "rb") as state:
            content = state.read(STATE_LIMIT)
    except (OSError, ValueError) as error:  # ValueError: a path with a zero byte
        raise ReceiverError("state", str(error)) from None
    if STATE_TEXT.fullmatch(content) is None:
        raise ReceiverError("state", f"state file does not hold a time stamp: {path}")
    return int(content)


def _sync_folder(folder: str) -> None:
    # The rename is on disk only once the folder is. Windows cannot open a
    # folder this way; there the rename is flushed with the file system.
    if not hasattr(os, "O_DIRECTORY"):
        return
    directory = os.open(folder, os.O_RDONLY | os.O_DIRECTORY | getattr(os, "O_CLOEXEC", 0))
    try:
        os.fsync(directory)
    finally:
        os.close(directory)


def folder_not_flushed(path: str) -> str:
    """The warning of a state renamed into place whose folder could not be flushed."""
    return f"state file saved, but its folder could not be flushed to disk: {path}"


def write_state(path: str, timestamp: int) -> Optional[str]:
    """Replaces the state file whole, or leaves it as it was and raises.

    Once the new state is renamed into place the write is done: a folder that
    cannot be opened or flushed afterwards is returned as a warning, not
    raised, as the state already holds the new time stamp."""
    folder = os.path.dirname(os.path.abspath(path))
    try:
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
    except (OSError, ValueError) as error:
        raise ReceiverError("state", str(error)) from None
    try:
        _sync_folder(folder)
    except OSError:
        return folder_not_flushed(path)
    return None
