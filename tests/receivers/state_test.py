# SPDX-License-Identifier: ISC
"""The switch receivers in examples/receivers, over the packages installed
from their artifacts, keep their state file whole and to themselves: they
agree on which state files are valid, take one switch at a time however many
run at once, never write through a link planted in the state's folder, and
leave the old state and no temporary file when the disk is full or any call
before the rename fails; once the new state is renamed into place, a failure
to flush its folder is a warning beside the accepted switch. Each
language works in a folder of its own, so that a fault in one receiver shows
in its subtests alone.

Usage: state_test.py QUILLMAR EXAMPLES_DIR PACKAGES_ENV
Run it with Debian's /usr/bin/python3 (python3-cryptography); Node.js is
/usr/bin/node; strace and util-linux's flock and unshare are on PATH.
"""

import contextlib
import fcntl
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from receivers import (RECEIVERS, leftovers, openssl_switch, read_or_none, receive, receiver_command, receiver_env,
                       run, use_installed_packages)

QUILLMAR, EXAMPLES = (os.path.abspath(arg) for arg in sys.argv[1:3])
use_installed_packages(sys.argv[3])
STATE_CASES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "receivers", "testdata",
                           "state_cases.json")

# An unrelated file that happens to hold a time stamp, as a state file would.
VICTIM = b"1000000000\n"


def accepted(timestamp, value="true"):
    return 0, f"accepted: {value} at {timestamp}\n"


def not_newer(last):
    return 1, f"not newer than the last accepted switch ({last})\n"


def finish(receiver):
    """(exit status, output) of a receiver started with StateTest.start."""
    output, _ = receiver.communicate(timeout=120)
    return receiver.returncode, output


def is_error(outcome):
    status, output = outcome
    return status == 1 and output.startswith("error: ") and output.count("\n") == 1


class StateTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        cls.keys = cls.scratch.name
        run([QUILLMAR, "generate"], cwd=cls.keys)
        cls.private, cls.public = (os.path.join(cls.keys, name) for name in ("private.pem", "public.pem"))

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def setUp(self):
        self.base = tempfile.mkdtemp(dir=self.scratch.name)
        self.folder = self.state = None

    def tearDown(self):
        shutil.rmtree(self.base)

    def use(self, language):
        """Makes the language's own folder and state path the current ones; returns the state path."""
        self.folder = os.path.join(self.base, language)
        os.makedirs(self.folder, exist_ok=True)
        self.state = os.path.join(self.folder, "state")
        return self.state

    def switch(self, offset=0, value="true"):
        """(signature, value, time stamp) of a switch signed `offset` seconds from now."""
        timestamp = int(time.time()) + offset
        return openssl_switch(self.private, value, timestamp), value, timestamp

    def args(self, switch, state=None):
        signature, value, timestamp = switch
        return [self.public, signature, value, str(timestamp), state or self.state]

    def check_switch(self, language, switch, state=None, **settings):
        return receive(EXAMPLES, language, 1, self.args(switch, state), **settings)

    def start(self, language, switch, state=None, prefix=()):
        return subprocess.Popen(list(prefix) + receiver_command(EXAMPLES, language, 1) + self.args(switch, state),
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=receiver_env())

    def write_state(self, content):
        with open(self.state, "wb") as file:
            file.write(content)

    def test_every_receiver_reads_the_same_state_files_the_same_way(self):
        with open(STATE_CASES, encoding="utf-8") as cases:
            table = json.load(cases)["cases"]
        signature, value, timestamp = switch = self.switch(-30)
        states = {language: self.use(language) for language in RECEIVERS}
        for row in table:
            before = None
            if row["state"] is not None:
                text = row["state"].replace("{older}", str(timestamp - 100)).replace("{switch-1}", str(timestamp - 1))
                before = text.replace("{switch}", str(timestamp)).encode("latin-1")
            for state in states.values():
                with contextlib.suppress(FileNotFoundError):
                    os.remove(state)
                if before is not None:
                    with open(state, "wb") as file:
                        file.write(before)
            # The three judge the same state side by side, each in a file of its own.
            running = {language: self.start(language, switch, state) for language, state in states.items()}
            for language, receiver in running.items():
                with self.subTest(case=row["name"], language=language):
                    outcome = finish(receiver)
                    if row["expect"] == "valid":
                        self.assertEqual(outcome, accepted(timestamp))
                        self.assertEqual(read_or_none(states[language], "rb"), f"{timestamp}\n".encode())
                    else:
                        if row["expect"] == "replayed":
                            self.assertEqual(outcome, not_newer(before.decode().strip()))
                        else:
                            self.assertTrue(is_error(outcome), outcome)
                        self.assertEqual(read_or_none(states[language], "rb"), before)
                    self.assertEqual(leftovers(os.path.dirname(states[language])), [])

    def test_maximum_age_setting(self):
        for case, offset, setting, verdict in [
            ("an hour old, by default", -3600, None, "too old"),
            ("an hour old, two hours allowed", -3600, "7200", "accepted"),
            ("ten seconds old, five allowed", -10, "5", "too old"),
            ("not a number", -10, "five", "error"),
            ("negative", -10, "-5", "error"),
            ("leading zero", -10, "0300", "error"),
        ]:
            switch = self.switch(offset)
            for language in RECEIVERS:
                with self.subTest(case=case, language=language):
                    self.use(language)
                    settings = {} if setting is None else {"QUILLMAR_SWITCH_MAX_AGE": setting}
                    outcome = self.check_switch(language, switch, **settings)
                    if verdict == "accepted":
                        self.assertEqual(outcome, accepted(switch[2]))
                        os.remove(self.state)
                    elif verdict == "error":
                        self.assertTrue(is_error(outcome), outcome)
                    else:
                        self.assertEqual(outcome, (1, f"{verdict}\n"))
                    self.assertFalse(os.path.exists(self.state))

    def test_receivers_started_together_accept_a_switch_once(self):
        switch = self.switch()
        for language in RECEIVERS:
            for before in (None, switch[2] - 60):
                with self.subTest(language=language, state=before):
                    self.use(language)
                    if before is None:
                        with contextlib.suppress(FileNotFoundError):
                            os.remove(self.state)
                    else:
                        self.write_state(f"{before}\n".encode())
                    receivers = [self.start(language, switch) for _ in range(4)]
                    outcomes = sorted(finish(r) for r in receivers)
                    self.assertEqual(outcomes, [accepted(switch[2])] + [not_newer(switch[2])] * 3)
                    self.assertEqual(read_or_none(self.state), f"{switch[2]}\n")

    def test_a_slow_rename_never_leaves_the_older_switch(self):
        older, newer = self.switch(-10, "true"), self.switch(-5, "false")
        # The first receiver stalls at its rename, holding the lock with its
        # temporary file written; the second starts only then.
        slow_rename = ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=rename,renameat,renameat2",
                       "-e", "inject=rename,renameat,renameat2:delay_enter=1500000"]
        for language in RECEIVERS:
            for first, second, expected in [
                (older, newer, [accepted(older[2], "true"), accepted(newer[2], "false")]),
                (newer, older, [accepted(newer[2], "false"), not_newer(newer[2])]),
            ]:
                with self.subTest(language=language, first=first[1]):
                    self.use(language)
                    with contextlib.suppress(FileNotFoundError):
                        os.remove(self.state)
                    slow = self.start(language, first, prefix=slow_rename)
                    deadline = time.monotonic() + 60
                    while not leftovers(self.folder) and slow.poll() is None and time.monotonic() < deadline:
                        time.sleep(0.005)
                    fast = self.start(language, second)
                    outcomes = [finish(r) for r in (slow, fast)]
                    self.assertEqual(outcomes, expected)
                    self.assertEqual(read_or_none(self.state), f"{newer[2]}\n")

    def test_accepted_only_once_the_state_and_its_folder_are_on_disk(self):
        switch = self.switch()
        trace = os.path.join(self.scratch.name, "trace")
        # Every process's calls in the order they happened, descriptors shown with their paths.
        strace = ["strace", "-f", "-qq", "-y", "-o", trace, "-e", "trace=write,fsync,rename,renameat,renameat2"]
        for language in RECEIVERS:
            with self.subTest(language=language):
                self.use(language)
                temp, folder = r"/\.switch-state\.[^>\"]+", re.escape(self.folder)
                steps = [("temporary file flushed", rf"fsync\(\d+<{folder}{temp}>\)"),
                         ("renamed over the state", rf"rename.*\"{folder}{temp}\", .*\"{re.escape(self.state)}\""),
                         ("folder flushed", rf"fsync\(\d+<{folder}>\)"),
                         ("verdict printed", r'write\(1<.*"accepted: ')]
                with contextlib.suppress(FileNotFoundError):
                    os.remove(self.state)
                result = subprocess.run(strace + receiver_command(EXAMPLES, language, 1) + self.args(switch),
                                        capture_output=True, text=True, env=receiver_env())
                self.assertEqual((result.returncode, result.stdout), accepted(switch[2]))
                with open(trace) as calls:
                    lines = calls.read().splitlines()
                found = [next((i for i, line in enumerate(lines) if re.search(pattern, line)), None)
                         for _, pattern in steps]
                self.assertNotIn(None, found, [step for (step, _), i in zip(steps, found) if i is None])
                self.assertEqual(found, sorted(found))

    def test_what_fails_before_the_rename_refuses_and_what_fails_after_it_warns(self):
        old = int(time.time()) - 100
        switch = self.switch()
        # Each language makes these calls in its own way (libuv's worker
        # threads, Go's runtime, coreutils' sync and mv in the shell): the
        # faults name the system calls every one of them makes, and -P keeps
        # the folder's own to the folder.
        faults = [
            ("the temporary file's flush", False, ["-e", "trace=fsync,fdatasync",
                                                   "-e", "inject=fsync,fdatasync:error=EIO"]),
            ("the rename", False, ["-e", "trace=rename,renameat,renameat2",
                                   "-e", "inject=rename,renameat,renameat2:error=EACCES"]),
            ("the folder's flush", True, ["-P", "{folder}", "-e", "trace=fsync,fdatasync",
                                          "-e", "inject=fsync,fdatasync:error=EIO"]),
            ("the folder's open", True, ["-P", "{folder}", "-e", "trace=open,openat,openat2",
                                         "-e", "inject=open,openat,openat2:error=EACCES"]),
        ]
        for case, renamed, injection in faults:
            for language in RECEIVERS:
                with self.subTest(case=case, language=language):
                    self.use(language)
                    self.write_state(f"{old}\n".encode())
                    strace = ["strace", "-f", "-qq", "-o", "/dev/null"]
                    strace += [arg.replace("{folder}", self.folder) for arg in injection]
                    result = subprocess.run(strace + receiver_command(EXAMPLES, language, 1) + self.args(switch),
                                            capture_output=True, text=True, env=receiver_env(), timeout=120)
                    if renamed:
                        # The state holds the new time stamp: the switch is accepted, with a warning.
                        warning = ("warning: state file saved, but its folder could not be flushed to disk: "
                                   f"{self.state}\n")
                        self.assertEqual((result.returncode, result.stdout, result.stderr),
                                         accepted(switch[2]) + (warning,))
                        self.assertEqual(read_or_none(self.state), f"{switch[2]}\n")
                    else:
                        self.assertTrue(is_error((result.returncode, result.stdout + result.stderr)),
                                        (result.returncode, result.stdout, result.stderr))
                        self.assertEqual(result.stdout, "")
                        self.assertEqual(read_or_none(self.state), f"{old}\n")
                    self.assertEqual(leftovers(self.folder), [])

    def test_a_busy_state_file_gives_an_error_after_the_wait(self):
        switch = self.switch()
        states = {language: self.use(language) for language in RECEIVERS}
        with contextlib.ExitStack() as locks:
            for state in states.values():
                fcntl.flock(locks.enter_context(open(state + ".lock", "w")), fcntl.LOCK_EX)
            waiting = {language: self.start(language, switch, state) for language, state in states.items()}
            outcomes = {language: finish(r) for language, r in waiting.items()}
        for language, state in states.items():
            with self.subTest(language=language):
                self.assertTrue(is_error(outcomes[language]), outcomes[language])
                self.assertFalse(os.path.exists(state))
                # The lock went with its holder: nothing stale is left to clear.
                self.assertEqual(self.check_switch(language, switch, state), accepted(switch[2]))

    def test_links_and_other_files_in_the_state_folder_are_never_written_through(self):
        switch = self.switch()
        for case, plant in [
            ("state is a link to another file", lambda: os.symlink(victim, self.state)),
            ("state is a dangling link", lambda: os.symlink(os.path.join(self.folder, "new"), self.state)),
            ("state is a folder", lambda: os.mkdir(self.state)),
            ("state is a named pipe", lambda: os.mkfifo(self.state)),
            ("lock file is a link to another file", lambda: os.symlink(victim, self.state + ".lock")),
        ]:
            for language in RECEIVERS:
                with self.subTest(case=case, language=language):
                    self.use(language)
                    victim = os.path.join(self.folder, "victim")
                    self.reset_folder(victim)
                    plant()
                    planted = self.folder_listing()
                    self.assertTrue(is_error(self.check_switch(language, switch)))
                    self.assertEqual(read_or_none(victim, "rb"), VICTIM)
                    after = self.folder_listing()
                    if "state.lock" not in planted:
                        after.pop("state.lock", None)
                    self.assertEqual(after, planted)

    def test_links_at_guessable_temporary_names_are_left_alone(self):
        switch = self.switch()
        for language in RECEIVERS:
            with self.subTest(language=language):
                self.use(language)
                victim = os.path.join(self.folder, "victim")
                self.reset_folder(victim)
                # Links at the names a process id would give, for the next processes to start.
                with open("/proc/sys/kernel/ns_last_pid") as last:
                    next_pid = int(last.read()) + 1
                planted = {f".switch-state.{pid}" for pid in range(next_pid, next_pid + 400)}
                for name in planted:
                    os.symlink(victim, os.path.join(self.folder, name))
                self.assertEqual(self.check_switch(language, switch), accepted(switch[2]))
                self.assertEqual(read_or_none(victim, "rb"), VICTIM)
                self.assertEqual(read_or_none(self.state), f"{switch[2]}\n")
                self.assertFalse(os.path.islink(self.state))
                self.assertEqual(set(leftovers(self.folder)), planted)
                self.assertTrue(all(os.path.islink(os.path.join(self.folder, name)) for name in planted))

    def folder_listing(self):
        """Every name in the folder, with its file type and permissions."""
        return {name: os.lstat(os.path.join(self.folder, name)).st_mode for name in os.listdir(self.folder)}

    def reset_folder(self, victim):
        shutil.rmtree(self.folder)
        os.mkdir(self.folder)
        with open(victim, "wb") as file:
            file.write(VICTIM)

    def test_a_full_disk_leaves_the_old_state_and_no_temporary_file(self):
        mount_namespace = next((prefix for prefix in (["unshare", "--user", "--map-root-user", "--mount"],
                                                      ["unshare", "--mount"])
                                if subprocess.run(prefix + ["mount", "-t", "tmpfs", "tmpfs", self.base],
                                                  capture_output=True).returncode == 0), None)
        if mount_namespace is None:
            self.skipTest("no mount namespace to hold a small file system")
        old = int(time.time()) - 100
        switch = self.switch()
        # In a namespace of its own: a file system of one page, filled, holding the old state.
        script = """
            mount -t tmpfs -o size=8k tmpfs "$1" && cd "$1" && printf '%s\\n' "$2" >state || exit 9
            cat /dev/zero >filler 2>/dev/null
            outcome=$3
            shift 3
            "$@" >"$outcome" 2>&1
            echo "status $?" >>"$outcome"
            ls -A >>"$outcome"
            cat state >>"$outcome"
        """
        outcome = os.path.join(self.scratch.name, "outcome")
        for language in RECEIVERS:
            with self.subTest(language=language):
                self.use(language)
                command = receiver_command(EXAMPLES, language, 1) + self.args(switch, "state")
                result = subprocess.run(mount_namespace + ["sh", "-c", script, "sh", self.folder, str(old), outcome]
                                        + command, capture_output=True, text=True, env=receiver_env())
                self.assertEqual(result.returncode, 0, result.stderr)
                lines = read_or_none(outcome).splitlines()
                self.assertTrue(lines[0].startswith("error: "), lines)
                self.assertEqual(lines[1:], ["status 1", "filler", "state", "state.lock", str(old)])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
