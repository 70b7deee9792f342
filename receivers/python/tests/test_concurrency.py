# SPDX-License-Identifier: ISC
"""The package's own guard of its state: one receiver at a time under an
exclusive lock, the new state flushed before the rename and the folder after
it, and an asyncio form that leaves the event loop running while it waits."""

import asyncio
import fcntl
import os
import shutil
import stat
import tempfile
import threading
import time
import unittest
from unittest import mock

import quillmar_receiver as q
from quillmar_receiver import locking, state, switches
from shared import cases, path


class StateGuardTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)
        self.state = os.path.join(self.folder, "state")
        first = cases("switches.json")[0]
        self.first = first
        self.switch = (q.load_public_key_file(path(first["key"])), first["signature"], first["value"],
                       first["timestamp"])
        environment = mock.patch.dict(os.environ)
        environment.start()
        self.addCleanup(environment.stop)
        os.environ.pop("QUILLMAR_SWITCH_MAX_AGE", None)

    def accept(self):
        try:
            q.accept_switch(*self.switch, self.state, now=self.first["now"])
        except q.QuillmarError as error:
            return error.code
        return "valid"


    def test_threads_accept_one_switch_once(self):
        # Reading the state slowly widens the window in which a receiver
        # without the lock would judge against a state another is replacing.
        read_state = switches.read_state

        def slow_read(state_path):
            content = read_state(state_path)
            time.sleep(0.05)
            return content

        outcomes = []
        with mock.patch.object(switches, "read_state", slow_read):
            threads = [threading.Thread(target=lambda: outcomes.append(self.accept())) for _ in range(6)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
        self.assertEqual(sorted(outcomes), ["replayed"] * 5 + ["valid"])

    def test_the_lock_is_exclusive(self):
        """A receiver that took a shared lock would get in beside one holding it."""
        for operation in (fcntl.LOCK_SH, fcntl.LOCK_EX):
            with self.subTest(held=operation), mock.patch.object(locking, "LOCK_WAIT", 0.2):
                # Another receiver's hold on the lock, let go when its file is closed.
                fd = os.open(self.state + ".lock", os.O_RDWR | os.O_CREAT, 0o600)
                try:
                    fcntl.flock(fd, operation | fcntl.LOCK_NB)
                    self.assertEqual(self.accept(), "lock")
                    self.assertFalse(os.path.exists(self.state))
                finally:
                    os.close(fd)

    def test_the_state_is_flushed_before_the_rename_and_the_folder_after_it(self):
        events = []
        fsync, replace = os.fsync, os.replace

        def logged_fsync(fd):
            events.append(("fsync", "folder" if stat.S_ISDIR(os.fstat(fd).st_mode) else os.fstat(fd).st_ino))
            fsync(fd)

        def logged_replace(source, target):
            events.append(("replace", os.stat(source).st_ino))
            replace(source, target)

        with mock.patch.object(state.os, "fsync", logged_fsync), mock.patch.object(state.os, "replace", logged_replace):
            self.assertEqual(self.accept(), "valid")
        self.assertEqual(len(events), 3, events)
        (flushed, inode), (renamed, moved), folder = events
        self.assertEqual((flushed, renamed, inode), ("fsync", "replace", moved))
        self.assertEqual(folder, ("fsync", "folder"))
        with open(self.state, "rb") as file:
            self.assertEqual(file.read(), f"{self.first['timestamp']}\n".encode())


class AsyncioTest(unittest.TestCase):
    def test_the_loop_runs_on_while_the_lock_is_waited_for(self):
        with tempfile.TemporaryDirectory() as folder:
            state_path = os.path.join(folder, "state")
            first = cases("switches.json")[0]
            key = q.load_public_key_file(path(first["key"]))
            fd = os.open(state_path + ".lock", os.O_RDWR | os.O_CREAT, 0o600)
            fcntl.flock(fd, fcntl.LOCK_EX)
            try:
                async def service():
                    ticks = 0
                    accepting = asyncio.ensure_future(q.accept_switch_async(
                        key, first["signature"], first["value"], first["timestamp"], state_path, now=first["now"]))
                    # The other receiver lets go once the loop has shown it runs on.
                    while not accepting.done():
                        ticks += 1
                        if ticks == 5:
                            fcntl.flock(fd, fcntl.LOCK_UN)
                        await asyncio.sleep(0.01)
                    await accepting
                    return ticks

                self.assertGreaterEqual(asyncio.run(service()), 5)
            finally:
                os.close(fd)
            with open(state_path, "rb") as file:
                self.assertEqual(file.read(), f"{first['timestamp']}\n".encode())

    def test_verdicts_and_errors_are_the_same_as_accept_switch_s(self):
        with tempfile.TemporaryDirectory() as folder:
            first = cases("switches.json")[0]
            key = q.load_public_key_file(path(first["key"]))
            accept = q.accept_switch_async(key, first["signature"], first["value"], first["timestamp"],
                                           os.path.join(folder, "state"), now=first["now"])
            asyncio.run(accept)
            for state_path, kind, code in ((os.path.join(folder, "state"), q.Rejected, "replayed"),
                                           ("", q.ReceiverError, "argument")):
                with self.subTest(code=code), self.assertRaises(kind) as raised:
                    asyncio.run(q.accept_switch_async(key, first["signature"], first["value"], first["timestamp"],
                                                      state_path, now=first["now"]))
                self.assertEqual(raised.exception.code, code)


if __name__ == "__main__":
    unittest.main()
