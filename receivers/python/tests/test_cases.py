# SPDX-License-Identifier: ISC
"""The package judges every shared case as the contract says, whichever way the data comes."""

import errno
import hashlib
import importlib.metadata
import io
import os
import shutil
import stat
import tempfile
import unittest
from unittest import mock

import quillmar_receiver as q
from shared import cases, path, read, state_bytes, timestamp_of


def outcome(call, *args, **kwargs):
    """"valid", or the code of the QuillmarError raised (anything else escapes and fails the test)."""
    try:
        call(*args, **kwargs)
    except q.QuillmarError as error:
        return error.code, str(error)
    return "valid", None


def read_or_none(file):
    try:
        with open(file, "rb") as state:
            return state.read()
    except FileNotFoundError:
        return None


class KeysTest(unittest.TestCase):
    def test_keys_from_bytes_and_from_files(self):
        for row in cases("keys.json"):
            with self.subTest(row["name"]):
                from_file = outcome(q.load_public_key_file, path(row["key"]))
                self.assertEqual(from_file[0], row["expect"])
                if "message" in row:
                    self.assertEqual(from_file[1], f"{row['message']}: {path(row['key'])}")
                if os.path.exists(path(row["key"])):
                    from_bytes = outcome(q.load_public_key, read(row["key"]))
                    self.assertEqual(from_bytes[0], row["expect"])
                    if "message" in row:
                        self.assertEqual(from_bytes[1], row["message"])

    def test_the_curve_is_named(self):
        self.assertEqual(q.load_public_key_file(path("keys/p521.pem")).curve, "P-521")
        self.assertEqual(q.load_public_key(read("keys/p224.pem").decode()).curve, "P-224")

    def test_wrong_types_are_argument_or_key_errors(self):
        self.assertEqual(outcome(q.load_public_key, 42)[0], "key")
        self.assertEqual(outcome(q.verify_bytes, "not a key", ":", b"")[0], "argument")


class SignaturesTest(unittest.TestCase):
    def test_bytes_stream_file_and_digest_agree_with_the_table(self):
        for row in cases("signatures.json"):
            key, data = q.load_public_key_file(path(row["key"])), read(row["data"])
            ways = {
                "bytes": lambda: q.verify_bytes(key, row["signature"], data),
                "stream": lambda: q.verify_stream(key, row["signature"], io.BytesIO(data)),
                "file": lambda: q.verify_file(key, row["signature"], path(row["data"])),
                "digest": lambda: q.verify_digest(key, row["signature"], hashlib.sha256(data).digest()),
            }
            for way, call in ways.items():
                with self.subTest(row["name"], way=way):
                    self.assertEqual(outcome(call)[0], row["expect"])

    def test_digests(self):
        for row in cases("digests.json"):
            with self.subTest(row["name"]):
                key = q.load_public_key_file(path(row["key"]))
                got = outcome(q.verify_digest, key, row["signature"], bytes.fromhex(row["digest"]))
                self.assertEqual(got[0], row["expect"])

    def test_data_that_cannot_be_read(self):
        key = q.load_public_key_file(path("keys/p256.pem"))
        signature = next(r["signature"] for r in cases("signatures.json") if r["expect"] == "valid")
        with tempfile.TemporaryDirectory() as folder:
            for case, call, code in [
                ("missing file", lambda: q.verify_file(key, signature, os.path.join(folder, "missing")), "io"),
                ("a folder", lambda: q.verify_file(key, signature, folder), "io"),
                ("a text stream", lambda: q.verify_stream(key, signature, io.StringIO("text")), "argument"),
                ("no stream at all", lambda: q.verify_stream(key, signature, b"bytes"), "argument"),
                ("text as data", lambda: q.verify_bytes(key, signature, "text"), "argument"),
                ("a signature that is not text", lambda: q.verify_bytes(key, b"00:00", b""), "malformed"),
            ]:
                with self.subTest(case):
                    self.assertEqual(outcome(call)[0], code)


class SwitchesTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.state = os.path.join(self.folder, "state")
        environment = mock.patch.dict(os.environ)
        environment.start()
        self.addCleanup(environment.stop)
        os.environ.pop("QUILLMAR_SWITCH_MAX_AGE", None)

    def tearDown(self):
        shutil.rmtree(self.folder)

    def put_state(self, content):
        for name in os.listdir(self.folder):
            os.remove(os.path.join(self.folder, name))
        if content is not None:
            with open(self.state, "wb") as file:
                file.write(content)

    def test_check_and_accept_agree_with_the_table(self):
        for row in cases("switches.json"):
            with self.subTest(row["name"]):
                key = q.load_public_key_file(path(row["key"]))
                switch = (key, row["signature"], row["value"], timestamp_of(row))
                checked = outcome(q.check_switch, *switch)
                self.assertEqual(checked[0], row["check"])
                before = None if row["state"] is None else row["state"].encode()
                self.put_state(before)
                options = {name: row[name] for name in ("max_age", "clock_allowance") if name in row}
                accepted = outcome(q.accept_switch, *switch, self.state, now=row["now"], **options)
                self.assertEqual(accepted[0], row["accept"])
                if "message" in row:
                    self.assertEqual(accepted[1], row["message"])
                    if row["check"] != "valid":
                        self.assertEqual(checked[1], row["message"])
                after = f"{timestamp_of(row)}\n".encode() if row["accept"] == "valid" else before
                self.assertEqual(read_or_none(self.state), after)
                self.assertEqual([n for n in os.listdir(self.folder) if n.startswith(".switch-state")], [])

    def test_state_files(self):
        first = cases("switches.json")[0]
        key = q.load_public_key_file(path(first["key"]))
        timestamp = int(first["timestamp"])
        for row in cases("state_cases.json"):
            with self.subTest(row["name"]):
                before = state_bytes(row["state"], timestamp)
                self.put_state(before)
                got = outcome(q.accept_switch, key, first["signature"], first["value"], timestamp, self.state,
                              now=first["now"])
                self.assertEqual(got[0], row["expect"])
                after = f"{timestamp}\n".encode() if row["expect"] == "valid" else before
                self.assertEqual(read_or_none(self.state), after)

    def test_a_flush_that_fails_refuses_before_the_rename_and_warns_after_it(self):
        first = cases("switches.json")[0]
        key = q.load_public_key_file(path(first["key"]))
        timestamp = timestamp_of(first)
        switch = (key, first["signature"], first["value"], timestamp, self.state)
        flush = os.fsync

        def failing(fd, folder):
            if stat.S_ISDIR(os.fstat(fd).st_mode) == folder:
                raise OSError(errno.EIO, os.strerror(errno.EIO))
            flush(fd)

        for folder in (False, True):
            with self.subTest(folder=folder):
                self.put_state(None)
                with mock.patch("os.fsync", lambda fd: failing(fd, folder)):
                    if folder:
                        # The state holds the new time stamp: accepted, with the warning to log.
                        self.assertEqual(q.accept_switch(*switch, now=first["now"]),
                                         f"state file saved, but its folder could not be flushed to disk: {self.state}")
                        self.assertEqual(read_or_none(self.state), f"{timestamp}\n".encode())
                    else:
                        self.assertEqual(outcome(q.accept_switch, *switch, now=first["now"])[0], "state")
                        self.assertIsNone(read_or_none(self.state))
                self.assertEqual([n for n in os.listdir(self.folder) if n.startswith(".switch-state")], [])
        self.put_state(None)
        self.assertIsNone(q.accept_switch(*switch, now=first["now"]))

    def test_python_types_that_are_no_time_stamp(self):
        first = cases("switches.json")[0]
        key = q.load_public_key_file(path(first["key"]))
        for case, timestamp in [("True", True), ("a float", float(first["timestamp"])), ("None", None),
                                ("bytes", first["timestamp"].encode())]:
            with self.subTest(case):
                got = outcome(q.check_switch, key, first["signature"], first["value"], timestamp)
                self.assertEqual(got, ("malformed", "malformed time stamp"))
        got = outcome(q.check_switch, key, first["signature"], b"false", first["timestamp"])
        self.assertEqual(got, ("malformed", "value must be true or false"))

    def test_maximum_age_from_the_environment_only_when_not_given(self):
        first = cases("switches.json")[0]
        key = q.load_public_key_file(path(first["key"]))
        switch = (key, first["signature"], first["value"], first["timestamp"], self.state)
        hour_old = int(first["timestamp"]) + 3600
        for case, setting, options, code in [
            ("default", None, {}, "stale"),
            ("two hours from the environment", "7200", {}, "valid"),
            ("the parameter wins over the environment", "7200", {"max_age": 300}, "stale"),
            ("the parameter alone", None, {"max_age": 7200}, "valid"),
            ("a bad setting, not used when the parameter is given", "five", {"max_age": 7200}, "valid"),
            ("a bad setting", "five", {}, "argument"),
            ("a negative setting", "-5", {}, "argument"),
            ("a leading zero", "0300", {}, "argument"),
            ("max_age True", None, {"max_age": True}, "argument"),
            ("max_age as text", None, {"max_age": "300"}, "argument"),
        ]:
            with self.subTest(case):
                self.put_state(None)
                if setting is None:
                    os.environ.pop("QUILLMAR_SWITCH_MAX_AGE", None)
                else:
                    os.environ["QUILLMAR_SWITCH_MAX_AGE"] = setting
                self.assertEqual(outcome(q.accept_switch, *switch, now=hour_old, **options)[0], code)


class ErrorsTest(unittest.TestCase):
    def test_nothing_but_the_two_kinds_escapes(self):
        first = cases("switches.json")[0]
        key = q.load_public_key_file(path(first["key"]))
        switch = (key, first["signature"], first["value"], first["timestamp"])
        with tempfile.TemporaryDirectory() as folder:
            for case, call, code in [
                ("a state path with a zero byte", lambda: q.accept_switch(*switch, folder + "/st\0ate"), "state"),
                ("a state path that is no path", lambda: q.accept_switch(*switch, 42), "argument"),
                ("a state folder that does not exist", lambda: q.accept_switch(*switch, folder + "/no/state"),
                 "state"),
                ("a key path with a zero byte", lambda: q.load_public_key_file("key\0.pem"), "key"),
                ("a key path that is no path", lambda: q.load_public_key_file(None), "key"),
                ("a data path with a zero byte", lambda: q.verify_file(key, first["signature"], "d\0"), "argument"),
                ("now as text", lambda: q.accept_switch(*switch, folder + "/state", now="1"), "argument"),
                ("a value that is no text", lambda: q.check_switch(key, first["signature"], None, 1), "malformed"),
            ]:
                with self.subTest(case):
                    self.assertEqual(outcome(call)[0], code)

    def test_the_shared_table_of_wrong_parameters(self):
        first = cases("switches.json")[0]
        key = q.load_public_key_file(path(first["key"]))
        signature = next(row["signature"] for row in cases("signatures.json") if row["key"] == first["key"])
        with tempfile.TemporaryDirectory() as folder:
            # A relative state path is in the working folder: nothing may appear there.
            self.addCleanup(os.chdir, os.getcwd())
            os.chdir(folder)
            for row in cases("arguments.json"):
                with self.subTest(row["name"]):
                    if row["call"] == "accept_switch":
                        got = outcome(q.accept_switch, key, first["signature"], first["value"], first["timestamp"],
                                      row["state_path"], now=first["now"])
                    else:
                        got = outcome(q.verify_bytes, key, signature, "some text")
                        self.assertIn("not str", got[1])
                        self.assertIn("must be bytes", got[1])
                    self.assertEqual(got[0], row["expect"])
                    if "message" in row:
                        self.assertEqual(got[1], row["message"])
            self.assertEqual(os.listdir(folder), [])

    def test_two_kinds_under_one_base(self):
        self.assertTrue(issubclass(q.Rejected, q.QuillmarError) and issubclass(q.ReceiverError, q.QuillmarError))
        self.assertFalse(issubclass(q.Rejected, q.ReceiverError) or issubclass(q.ReceiverError, q.Rejected))
        self.assertTrue(issubclass(q.QuillmarError, Exception))

    def test_the_version_is_the_distribution_s(self):
        self.assertEqual(q.__version__, importlib.metadata.version("quillmar-receiver"))


if __name__ == "__main__":
    unittest.main()
