# SPDX-License-Identifier: ISC
"""The state's lock against a receiver that takes a record lock rather than
flock (Java's FileChannel.lock takes a classic POSIX record lock): on Linux
the package holds an open file description's record lock beside flock, and a
record lock call that fails is a lock error, never a lock held."""

import errno
import fcntl
import os
import struct
import unittest
from unittest import mock

import test_concurrency
from quillmar_receiver import locking, switches

OFD_SETLK = getattr(fcntl, "F_OFD_SETLK", None)


def record_lock(fd, command, lock_type=fcntl.F_WRLCK):
    """0, or the error of a whole-file record lock that never waits."""
    try:
        fcntl.fcntl(fd, command, struct.pack("@hhqqi0q", lock_type, os.SEEK_SET, 0, 0, 0))
        return 0
    except OSError as error:
        return error.errno


@unittest.skipIf(OFD_SETLK is None, "no open file description locks on this system")
class RecordLockTest(unittest.TestCase):
    # The same state folder and switch as the package's other state tests.
    setUp = test_concurrency.StateGuardTest.setUp
    accept = test_concurrency.StateGuardTest.accept

    def other_open(self):
        """The lock file opened on its own, as another receiver would open it."""
        fd = os.open(self.state + ".lock", os.O_RDWR | os.O_CREAT, 0o600)
        self.addCleanup(os.close, fd)
        return fd

    def test_a_held_lock_is_flock_and_a_whole_file_record_lock(self):
        other = self.other_open()
        seen = []
        read_state = switches.read_state

        def probing_read(state_path):
            try:
                fcntl.flock(other, fcntl.LOCK_EX | fcntl.LOCK_NB)
                seen.append("flock free")
            except BlockingIOError:
                seen.append("flock held")
            # A classic record lock conflicts with it even in this process.
            seen.extend(record_lock(other, command) for command in (OFD_SETLK, fcntl.F_SETLK))
            return read_state(state_path)

        with mock.patch.object(switches, "read_state", probing_read):
            self.assertEqual(self.accept(), "valid")
        self.assertIn(seen[2], (errno.EAGAIN, errno.EACCES))
        self.assertEqual(seen[:2], ["flock held", errno.EAGAIN])
        # Both went with the receiver.
        fcntl.flock(other, fcntl.LOCK_EX | fcntl.LOCK_NB)
        self.assertEqual(record_lock(other, OFD_SETLK), 0)

    def test_a_record_lock_held_elsewhere_makes_it_a_lock_error_after_the_wait(self):
        for name, command in (("open file description lock", OFD_SETLK), ("classic record lock", fcntl.F_SETLK)):
            with self.subTest(held=name), mock.patch.object(locking, "LOCK_WAIT", 0.2):
                other = os.open(self.state + ".lock", os.O_RDWR | os.O_CREAT, 0o600)
                try:
                    self.assertEqual(record_lock(other, command), 0)
                    self.assertEqual(self.accept(), "lock")
                    self.assertFalse(os.path.exists(self.state))
                finally:
                    os.close(other)

    def test_a_failing_record_lock_is_a_lock_error(self):
        real_fcntl = fcntl.fcntl
        flock_after = []

        def failing(fd, command, arg=0):
            if command == OFD_SETLK:
                probe = os.open(self.state + ".lock", os.O_RDWR)
                try:
                    fcntl.flock(probe, fcntl.LOCK_EX | fcntl.LOCK_NB)
                    flock_after.append("free")
                except BlockingIOError:
                    flock_after.append("held")
                finally:
                    os.close(probe)
                raise OSError(errno.ENOLCK, os.strerror(errno.ENOLCK))
            return real_fcntl(fd, command, arg)

        with mock.patch.object(fcntl, "fcntl", failing):
            self.assertEqual(self.accept(), "lock")
        self.assertFalse(os.path.exists(self.state))
        # The record lock was asked for while flock was held.
        self.assertEqual(flock_after, ["held"])


if __name__ == "__main__":
    unittest.main()
