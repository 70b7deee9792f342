# SPDX-License-Identifier: ISC
"""Where fcntl does not exist (Windows), the package still imports and checks
signatures, and locks the state with msvcrt. There is no Windows Python here:
msvcrt is played by a stand-in with its calling convention (lock one byte
from the current position, LK_NBLCK fails with EACCES while another process
holds it), built on POSIX record locks, which two processes contend for as
they would for msvcrt's."""

import errno
import fcntl
import os
import subprocess
import sys
import tempfile
import types
import unittest
from unittest import mock

import quillmar_receiver as q
from quillmar_receiver import locking
from shared import cases, path

FIRST = cases("switches.json")[0]


def msvcrt_stand_in(calls):
    """A module with msvcrt's locking interface, recording each call."""
    module = types.ModuleType("msvcrt")
    module.LK_NBLCK, module.LK_UNLCK = 2, 0

    def locking_call(fd, mode, nbytes):
        calls.append((mode, nbytes, os.lseek(fd, 0, os.SEEK_CUR)))
        try:
            fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB if mode == module.LK_NBLCK else fcntl.LOCK_UN, nbytes)
        except OSError as error:
            raise OSError(errno.EACCES, "Permission denied") from error

    module.locking = locking_call
    return module


class WithoutFcntlTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.state = os.path.join(self.folder, "state")
        self.key = q.load_public_key_file(path(FIRST["key"]))

    def tearDown(self):
        for name in os.listdir(self.folder):
            os.remove(os.path.join(self.folder, name))
        os.rmdir(self.folder)

    def accept(self, **options):
        q.accept_switch(self.key, FIRST["signature"], FIRST["value"], FIRST["timestamp"], self.state,
                        now=FIRST["now"], **options)

    def test_a_fresh_interpreter_imports_and_checks_a_file_without_fcntl(self):
        row = next(r for r in cases("signatures.json") if r["expect"] == "valid")
        script = ("import sys; sys.modules['fcntl'] = None\n"
                  "import quillmar_receiver as q\n"
                  "q.verify_file(q.load_public_key_file(sys.argv[1]), sys.argv[2], sys.argv[3])\n"
                  "print('fcntl' in sys.modules and sys.modules['fcntl'] is None)\n")
        result = subprocess.run([sys.executable, "-c", script, path(row["key"]), row["signature"],
                                 path(row["data"])], capture_output=True, text=True, check=False)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "True\n", ""))

    def test_msvcrt_locks_the_first_byte_and_unlocks_it(self):
        calls = []
        with mock.patch.dict(sys.modules, {"fcntl": None, "msvcrt": msvcrt_stand_in(calls)}):
            self.accept()
        with open(self.state, "rb") as state:
            self.assertEqual(state.read(), f"{FIRST['timestamp']}\n".encode())
        self.assertEqual(calls, [(2, 1, 0), (0, 1, 0)])

    def test_msvcrt_waits_for_another_process_then_gives_up(self):
        holder = subprocess.Popen(
            [sys.executable, "-c", "import fcntl, os, sys\n"
             "fd = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT, 0o600)\n"
             "fcntl.lockf(fd, fcntl.LOCK_EX, 1)\nprint('held', flush=True)\nsys.stdin.read()\n",
             self.state + ".lock"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(holder.stdout.readline(), "held\n")
            calls = []
            with mock.patch.dict(sys.modules, {"fcntl": None, "msvcrt": msvcrt_stand_in(calls)}), \
                    mock.patch.object(locking, "LOCK_WAIT", 0.2), self.assertRaises(q.ReceiverError) as raised:
                self.accept()
            self.assertEqual(raised.exception.code, "lock")
            self.assertGreater(len(calls), 1)
            self.assertFalse(os.path.exists(self.state))
        finally:
            holder.communicate("")
        with mock.patch.dict(sys.modules, {"fcntl": None, "msvcrt": msvcrt_stand_in([])}):
            self.accept()

    def test_no_locking_at_all_is_one_lock_error_and_no_state(self):
        with mock.patch.dict(sys.modules, {"fcntl": None, "msvcrt": None}), \
                self.assertRaises(q.ReceiverError) as raised:
            self.accept()
        self.assertEqual(raised.exception.code, "lock")
        self.assertEqual(os.listdir(self.folder), [])


if __name__ == "__main__":
    unittest.main()
