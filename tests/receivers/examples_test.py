# SPDX-License-Identifier: ISC
"""The receivers in examples/receivers (Python, Node.js, openssl in the shell)
give the right verdict on signatures and switches made by the built program,
on every curve it reads, and read every key file of the shared cases alike.

Usage: examples_test.py QUILLMAR EXAMPLES_DIR PACKAGES_ENV
PACKAGES_ENV: the packages installed from their artifacts (scripts/install-receivers.sh).
Run it with Debian's /usr/bin/python3 (python3-cryptography); Node.js is /usr/bin/node.
"""

import json
import os
import sys
import tempfile
import time
import unittest

from receivers import (RECEIVERS, leftovers, openssl_key_pair, openssl_switch, read_or_none, receive, run,
                       use_installed_packages)

QUILLMAR, EXAMPLES = (os.path.abspath(arg) for arg in sys.argv[1:3])
TESTDATA = os.path.normpath(os.path.join(EXAMPLES, "..", "..", "receivers", "testdata"))
with open(os.path.join(TESTDATA, "keys.json"), encoding="utf-8") as cases_file:
    KEY_CASES = json.load(cases_file)["cases"]
use_installed_packages(sys.argv[3])

# Curve: (openssl's name, or None for a key from `quillmar generate`; size of a half in bytes).
CURVES = {
    "P-224": ("secp224r1", 28),
    "P-256": (None, 32),
    "P-384": ("secp384r1", 48),
    "P-521": ("secp521r1", 66),
}


class CurveFixture:
    """Keys, a signed file and signed switches on one curve."""

    def __init__(self, folder, curve):
        openssl_name, self.size = CURVES[curve]
        self.folder = folder
        if openssl_name is None:
            run([QUILLMAR, "generate"], cwd=folder)
            self.private, self.public = (os.path.join(folder, n) for n in ("private.pem", "public.pem"))
            openssl_name = "prime256v1"
        else:
            self.private, self.public = openssl_key_pair(folder, "", openssl_name)
        _, self.other_public = openssl_key_pair(folder, "other-", openssl_name)
        self.file = self.write("release.bin", bytes(range(256)) * 40)
        self.changed_file = self.write("changed.bin", bytes(range(256)) * 39 + bytes([1]) + bytes(range(1, 256)))
        self.sig_file_text = self.sign_output()
        self.signature = self.sign()
        self.short_signature = self.find_short_signature()
        self.sign_switch()

    def sign_switch(self):
        """A "true" switch signed now: the receivers take a first switch only while it is fresh."""
        switch = run([QUILLMAR, "sign-switcher", "-k", self.private, "true"]).splitlines()
        self.switch_signature = switch[0].removeprefix("signagure: ")
        self.timestamp = int(switch[1].removeprefix("timestamp: "))

    def language_folder(self, language):
        """A folder of the language's own, so that a fault in one receiver shows in its subtests alone."""
        folder = os.path.join(self.folder, language)
        os.makedirs(folder, exist_ok=True)
        return folder

    def write(self, name, content):
        path = os.path.join(self.folder, name)
        with open(path, "wb") as file:
            file.write(content)
        return path

    def sign_output(self):
        """What `quillmar sign` prints: the text and its line feed, as a .sig file holds it."""
        return run([QUILLMAR, "sign", "-k", self.private, self.file])

    def sign(self):
        return self.sign_output().strip()

    def find_short_signature(self):
        """A signature with a half shorter than the curve's size: its integer has a leading zero byte."""
        for _ in range(3000):
            signature = self.sign()
            if any(len(half) < 2 * self.size for half in signature.split(":")):
                return signature
        raise AssertionError("no signature with a short half in 3000 tries")


def pad_halves(signature):
    r, s = signature.split(":")
    return f"00{r}:0000{s}"


def swap_halves(signature):
    r, s = signature.split(":")
    return f"{s}:{r}"


# (case, signature from the fixture, file, key, exit status, line)
FILE_CASES = [
    ("signature made by quillmar", lambda f: f.signature, "file", "public", 0, "valid signature"),
    ("upper-case digits", lambda f: f.signature.upper(), "file", "public", 0, "valid signature"),
    ("extra 00 pairs in front of both halves", lambda f: pad_halves(f.signature), "file", "public", 0, "valid signature"),
    ("a half shorter than the curve's size", lambda f: f.short_signature, "file", "public", 0, "valid signature"),
    ("short half, padded and upper case", lambda f: pad_halves(f.short_signature).upper(), "file", "public", 0,
     "valid signature"),
    ("one byte of the file changed", lambda f: f.signature, "changed_file", "public", 1, "invalid signature"),
    ("signature from another key", lambda f: f.signature, "file", "other_public", 1, "invalid signature"),
    ("halves swapped", lambda f: swap_halves(f.signature), "file", "public", 1, "invalid signature"),
    ("r beyond the curve's order", lambda f: "ff" * f.size + ":" + f.signature.split(":")[1], "file", "public", 1,
     "invalid signature"),
    ("empty halves (zero)", lambda f: ":", "file", "public", 1, "invalid signature"),
    ("a .sig file's text, line feed and all", lambda f: f.sig_file_text, "file", "public", 0, "valid signature"),
    ("CR LF after the text", lambda f: f.signature + "\r\n", "file", "public", 0, "valid signature"),
]

# Signature texts the program refuses to read, whatever the curve.
MALFORMED_TEXTS = [
    ("no colon", lambda f: f.signature.replace(":", "")),
    ("two colons", lambda f: f.signature + ":01"),
    ("odd number of digits", lambda f: "0" + f.signature),
    ("0x prefix", lambda f: "0x" + f.signature),
    ("two line feeds after it", lambda f: f.signature + "\n\n"),
    ("a lone CR after it", lambda f: f.signature + "\r"),
    ("a blank before the line end", lambda f: f.signature + " \n"),
    ("a line feed before it", lambda f: "\n" + f.signature),
    ("blank after the colon", lambda f: f.signature.replace(":", ": ")),
]


def fresh(f, offset):
    """A switch signed by openssl, `offset` seconds from now."""
    timestamp = int(time.time()) + offset
    return openssl_switch(f.private, "true", timestamp), "true", timestamp


# (case, (signature, value, time stamp) from the fixture, key, state before, exit status, line);
# the state before is None for no state file, else the stored time stamp as an
# offset from the quillmar switch's. An accepted switch leaves its time stamp in
# the state file; a refused one leaves the file as it was.
SWITCH_CASES = [
    ("switch made by quillmar, first one", lambda f: (f.switch_signature, "true", f.timestamp), "public", None, 0,
     "accepted: true at {t}"),
    ("newer than the last accepted", lambda f: (f.switch_signature, "true", f.timestamp), "public", -1, 0,
     "accepted: true at {t}"),
    ("replayed: same as the last accepted", lambda f: (f.switch_signature, "true", f.timestamp), "public", 0, 1,
     "not newer than the last accepted switch ({s})"),
    ("older than the last accepted", lambda f: (f.switch_signature, "true", f.timestamp), "public", 5, 1,
     "not newer than the last accepted switch ({s})"),
    ("upper case, extra 00 pairs", lambda f: (pad_halves(f.switch_signature).upper(), "true", f.timestamp), "public",
     None, 0, "accepted: true at {t}"),
    ("CR LF after the signature text", lambda f: (f.switch_signature + "\r\n", "true", f.timestamp), "public", None, 0,
     "accepted: true at {t}"),
    ("two line feeds after the signature text", lambda f: (f.switch_signature + "\n\n", "true", f.timestamp), "public",
     None, 1, "malformed signature text"),
    ("value changed", lambda f: (f.switch_signature, "false", f.timestamp), "public", None, 1, "invalid signature"),
    ("time stamp changed", lambda f: (f.switch_signature, "true", f.timestamp + 1), "public", None, 1,
     "invalid signature"),
    ("signature from another key", lambda f: (f.switch_signature, "true", f.timestamp), "other_public", None, 1,
     "invalid signature"),
    ("value in upper case", lambda f: (f.switch_signature, "True", f.timestamp), "public", None, 1,
     "value must be true or false"),
    ("time stamp with a leading zero", lambda f: (f.switch_signature, "true", f"0{f.timestamp}"), "public", None, 1,
     "malformed time stamp"),
    ("a minute ahead of the clock", lambda f: fresh(f, 60), "public", None, 0, "accepted: true at {t}"),
    ("an hour ahead of the clock", lambda f: fresh(f, 3600), "public", None, 1, "too far in the future"),
    ("an hour ahead, after an older switch", lambda f: fresh(f, 3600), "public", 0, 1, "too far in the future"),
    ("four minutes old", lambda f: fresh(f, -240), "public", None, 0, "accepted: true at {t}"),
    ("an hour old, first switch", lambda f: fresh(f, -3600), "public", None, 1, "too old"),
    ("an hour old, after an older switch", lambda f: fresh(f, -3600), "public", -7200, 1, "too old"),
    ("an hour old and replayed", lambda f: fresh(f, -3600), "public", 0, 1,
     "not newer than the last accepted switch ({s})"),
]


class ReceiversTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        cls.fixtures = {}
        for curve in CURVES:
            folder = os.path.join(cls.scratch.name, curve)
            os.mkdir(folder)
            cls.fixtures[curve] = CurveFixture(folder, curve)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def receive(self, language, which, args):
        return receive(EXAMPLES, language, which, args)

    def test_files(self):
        for curve, f in self.fixtures.items():
            for case, signature, file, key, status, line in FILE_CASES:
                for language in RECEIVERS:
                    with self.subTest(curve=curve, case=case, language=language):
                        args = [getattr(f, key), signature(f), getattr(f, file)]
                        self.assertEqual(self.receive(language, 0, args), (status, line + "\n"))

    def test_switches(self):
        for curve, f in self.fixtures.items():
            f.sign_switch()
            for case, switch, key, state, status, line in SWITCH_CASES:
                signature, value, timestamp = switch(f)
                for language in RECEIVERS:
                    with self.subTest(curve=curve, case=case, language=language):
                        state_file = os.path.join(f.language_folder(language), "state")
                        if os.path.exists(state_file):
                            os.remove(state_file)
                        stored = None if state is None else f.timestamp + state
                        if stored is not None:
                            with open(state_file, "w") as file:
                                file.write(f"{stored}\n")
                        args = [getattr(f, key), signature, value, str(timestamp), state_file]
                        expected = line.format(t=timestamp, s=stored)
                        self.assertEqual(self.receive(language, 1, args), (status, expected + "\n"))
                        after = f"{timestamp}\n" if status == 0 else None if stored is None else f"{stored}\n"
                        self.assertEqual(read_or_none(state_file), after)
                        self.assertEqual(leftovers(f.language_folder(language)), [])

    def test_malformed_signature_texts(self):
        f = self.fixtures["P-256"]
        for case, signature in MALFORMED_TEXTS:
            for language in RECEIVERS:
                with self.subTest(case=case, language=language):
                    args = [f.public, signature(f), f.file]
                    self.assertEqual(self.receive(language, 0, args), (1, "malformed signature text\n"))

    def test_state_survives_restarts_and_refuses_an_old_true_after_a_false(self):
        f = self.fixtures["P-256"]
        now = int(time.time())
        old_true = openssl_switch(f.private, "true", now - 10), "true", now - 10
        false = openssl_switch(f.private, "false", now - 5), "false", now - 5
        for language in RECEIVERS:
            with self.subTest(language=language):
                state_file = os.path.join(f.language_folder(language), "sequence")
                verdicts = [self.receive(language, 1, [f.public, s, v, str(t), state_file])[0]
                            for s, v, t in (old_true, false, old_true)]
                self.assertEqual(verdicts, [0, 0, 1])
                self.assertEqual(read_or_none(state_file), f"{now - 5}\n")

    def test_errors_exit_1_and_leave_the_state_alone(self):
        f = self.fixtures["P-256"]
        k1_private, k1_public = openssl_key_pair(f.folder, "k1-", "secp256k1")
        k1_switch = openssl_switch(k1_private, "true", f.timestamp)
        for language in RECEIVERS:
            corrupt = f.write(os.path.join(f.language_folder(language), "corrupt-state"), b"yesterday\n")
            for case, which, args in [
                ("private key as public key", 0, [f.private, f.signature, f.file]),
                ("a key on secp256k1, not a NIST curve", 0, [k1_public, f.signature, f.file]),
                ("a switch signed on secp256k1", 1, [k1_public, k1_switch, "true", str(f.timestamp), corrupt]),
                ("too few arguments", 0, [f.public, f.signature]),
                ("too many arguments", 1, [f.public, f.switch_signature, "true", str(f.timestamp), corrupt, "x"]),
                ("missing file", 0, [f.public, f.signature, os.path.join(f.folder, "missing")]),
                ("unreadable state file", 1, [f.public, f.switch_signature, "true", str(f.timestamp), corrupt]),
            ]:
                with self.subTest(language=language, case=case):
                    status, output = self.receive(language, which, args)
                    self.assertEqual(status, 1)
                    self.assertTrue(output.startswith("error: ") and output.count("\n") == 1, output)
                    self.assertEqual(read_or_none(corrupt), "yesterday\n")

    def test_key_files_of_the_shared_table(self):
        """Every key file of receivers/testdata/keys.json, read alike: a key accepted goes on to the
        signature text, a key refused gives the table's message and the path."""
        data = self.fixtures["P-256"].file
        for row in KEY_CASES:
            key = os.path.join(TESTDATA, row["key"])
            for language in RECEIVERS:
                with self.subTest(row["name"], language=language):
                    status, output = self.receive(language, 0, [key, "zz", data])
                    if row["expect"] == "valid":
                        self.assertEqual((status, output), (1, "malformed signature text\n"))
                    elif "message" in row:
                        self.assertEqual((status, output), (1, f"error: {row['message']}: {key}\n"))
                    else:
                        self.assertEqual(status, 1)
                        self.assertTrue(output.startswith("error: ") and output.count("\n") == 1, output)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
