# SPDX-License-Identifier: ISC
"""Receivers in different languages sharing one state file: every pair of
them takes turns under the lock on STATE_FILE.lock, in either order; a classic
POSIX record lock on that file (what Java's FileChannel.lock takes) stops the
receivers that take a record lock beside flock (C, Python, Go), but not those
that take flock alone (Node.js and the shell, through util-linux's flock),
which is why the guide's table keeps those two apart from Java; and a lock
call that fails is an error line, never a switch judged without the lock.

Usage: lock_test.py QUILLMAR EXAMPLES_DIR PACKAGES_ENV (as state_test.py)
"""

import contextlib
import fcntl
import os
import struct
import sys
import time
import unittest

import state_test
from receivers import RECEIVERS, leftovers, read_or_none
from state_test import accepted, finish, is_error

# The receivers that take a record lock beside flock where the system has one.
RECORD_LOCKERS = {"c", "python", "go"}
# The state's folder, keys, switches and receivers as the state tests have them.
FIXTURE = ("setUp", "tearDown", "use", "switch", "args", "start")


def ofd_lock(fd):
    """An open file description's write lock on the whole file, as the receivers take it."""
    fcntl.fcntl(fd, fcntl.F_OFD_SETLK, struct.pack("@hhqqi0q", fcntl.F_WRLCK, os.SEEK_SET, 0, 0, 0))


class LockTest(unittest.TestCase):
    setUpClass, tearDownClass = (state_test.StateTest.__dict__[name] for name in ("setUpClass", "tearDownClass"))
    setUp, tearDown, use, switch, args, start = (getattr(state_test.StateTest, name) for name in FIXTURE)

    def test_every_pair_of_receivers_takes_turns(self):
        older, newer = self.switch(-10, "true"), self.switch(-5, "false")
        # The holder stalls at its rename, inside the lock with its temporary
        # file written; the other starts only then. Had it not waited, it
        # would find no state, accept, and see its newer state replaced by
        # the holder's older one.
        slow_rename = ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=rename,renameat,renameat2",
                       "-e", "inject=rename,renameat,renameat2:delay_enter=1500000"]
        for holder in RECEIVERS:
            for waiter in RECEIVERS:
                if waiter == holder:
                    continue  # state_test.py has each receiver against itself
                with self.subTest(holder=holder, waiter=waiter):
                    self.use(f"{holder}-{waiter}")
                    slow = self.start(holder, older, prefix=slow_rename)
                    while not leftovers(self.folder) and slow.poll() is None:
                        time.sleep(0.005)
                    fast = self.start(waiter, newer)
                    outcomes = [finish(r) for r in (slow, fast)]
                    self.assertEqual(outcomes, [accepted(older[2], "true"), accepted(newer[2], "false")])
                    self.assertEqual(read_or_none(self.state), f"{newer[2]}\n")

    def test_a_record_lock_stops_exactly_the_receivers_that_take_one(self):
        switch = self.switch()
        held = {("classic record lock", language): self.use(f"classic-{language}") for language in RECEIVERS}
        held.update({("open file description lock", language): self.use(f"ofd-{language}") for language in RECEIVERS})
        with contextlib.ExitStack() as locks:
            for (kind, _), state in held.items():
                lock_file = locks.enter_context(open(state + ".lock", "w"))
                if kind == "classic record lock":
                    fcntl.lockf(lock_file, fcntl.LOCK_EX | fcntl.LOCK_NB)
                else:
                    ofd_lock(lock_file.fileno())
            # All at once: the ones that wait all wait the same 10 seconds.
            running = {case: self.start(case[1], switch, state) for case, state in held.items()}
            outcomes = {case: finish(receiver) for case, receiver in running.items()}
        for (kind, language), state in held.items():
            with self.subTest(held=kind, language=language):
                if language in RECORD_LOCKERS:
                    self.assertTrue(is_error(outcomes[kind, language]), outcomes[kind, language])
                    self.assertFalse(os.path.exists(state))
                    # Nothing stale once the other holder let go.
                    self.assertEqual(finish(self.start(language, switch, state)), accepted(switch[2]))
                else:
                    # flock alone never sees a record lock: these two must not share a state with Java.
                    self.assertEqual(outcomes[kind, language], accepted(switch[2]))

    def test_a_failing_lock_call_is_an_error_and_writes_nothing(self):
        switch = self.switch()
        for call in ("flock", "fcntl"):
            for language in RECEIVERS:
                if call == "fcntl" and language not in RECORD_LOCKERS:
                    continue
                with self.subTest(call=call, language=language):
                    state = self.use(f"{call}-{language}")
                    # Only the calls on the lock file fail; Node.js's flock command is followed.
                    inject = ["strace", "-f", "-qq", "-o", "/dev/null", "-P", state + ".lock", "-e", f"trace={call}",
                              "-e", f"inject={call}:error=ENOLCK"]
                    outcome = finish(self.start(language, switch, prefix=inject))
                    self.assertTrue(is_error(outcome), outcome)
                    self.assertFalse(os.path.exists(state))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
