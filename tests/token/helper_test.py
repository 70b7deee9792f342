# SPDX-License-Identifier: ISC
"""The token helper as the program runs it: a stand-in helper put where the
program looks for its own (beside a copy of the program) records what it was
given and answers whatever a case needs: nothing secret reaches its arguments
or environment, the URI and the PIN reach it over the pipe, and a helper that
is missing, ends, or answers garbage gives one failure line and no signature.
With SoftHSM2, the real helper: its arguments and environment while it waits
for the PIN, and the module loaded in it, never in the program.

Usage: helper_test.py PROGRAM HELPER
"""

import json
import os
import re
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest

PROGRAM = os.path.abspath(sys.argv[1])
HELPER = os.path.abspath(sys.argv[2])
# Where the program looks for its helper, from its own folder.
HELPER_FROM_PROGRAM = os.path.relpath(HELPER, os.path.dirname(os.path.realpath(PROGRAM)))
FAILURE = re.compile(r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d (.*)\n\Z", re.DOTALL)
SIGNATURE = re.compile(r"^[0-9a-f]+:[0-9a-f]+\n\Z")
URI_PIN, ENV_PIN = "uripin4711", "envpin0815"
URI = f"pkcs11:object=release?pin-value={URI_PIN}"
# P-256's base point: a public point the program accepts as one.
P256_G = bytes.fromhex("6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296"
                       "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5")

STAND_IN = r'''#!/usr/bin/python3
import json, os, signal, sys
here = os.path.dirname(os.path.abspath(__file__))
script = json.load(open(os.path.join(here, "script.json")))
def read_exactly(n):
    data = b""
    while len(data) < n:
        chunk = os.read(3, n - len(data))
        if not chunk:
            return None
        data += chunk
    return data
def frame():
    header = read_exactly(4)
    return None if header is None else read_exactly(int.from_bytes(header, "big"))
def is_open(fd):
    try:
        os.fstat(fd)
        return True
    except OSError:
        return False
record = {"argv": sys.argv, "environ": dict(os.environ), "fds": [fd for fd in range(256) if is_open(fd)]}
record["open"] = frame().hex()
json.dump(record, open(os.path.join(here, "record.json"), "w"))
for n, answer in enumerate(script["answers"]):
    if answer == "kill":
        os.kill(os.getpid(), signal.SIGKILL)
    if answer.startswith("exit"):
        sys.exit(int(answer[4:]))
    os.write(4, bytes.fromhex(answer))
    # After the last answer it ends, as a helper that answered short would.
    if n + 1 == len(script["answers"]) or frame() is None:
        break
'''


def children_of(pid):
    found = []
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/stat") as f:
                # The parent's id is the second field after the name in parentheses.
                if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                    found.append(entry)
        except (OSError, ValueError, IndexError):
            pass
    return found


def frame(body):
    return struct.pack(">I", len(body)) + body


def failure(line):
    return frame(b"f" + struct.pack(">H", len(line)) + line)


def signed(r, s, point=P256_G, curve=2):
    return frame(b"k" + bytes([curve, len(r)]) + r + bytes([len(s)]) + s + point)


DONE = frame(b"k")


class StandIn(unittest.TestCase):
    """A copy of the program with a stand-in helper where it looks for its own."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="quillmar-helper-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.program = os.path.join(self.dir, "bin", "quillmar")
        os.makedirs(os.path.dirname(self.program))
        shutil.copy(os.path.realpath(PROGRAM), self.program)
        self.helper = os.path.normpath(os.path.join(self.dir, "bin", HELPER_FROM_PROGRAM))
        self.file = os.path.join(self.dir, "release.tar")
        with open(self.file, "w") as f:
            f.write("release bytes\n")

    def stand_in(self, answers):
        os.makedirs(os.path.dirname(self.helper), exist_ok=True)
        with open(self.helper, "w") as f:
            f.write(STAND_IN)
        os.chmod(self.helper, stat.S_IRWXU)
        with open(os.path.join(os.path.dirname(self.helper), "script.json"), "w") as f:
            json.dump({"answers": [a if isinstance(a, str) else a.hex() for a in answers]}, f)

    def run_program(self, args):
        env = {key: value for key, value in os.environ.items() if not key.startswith("QUILLMAR")}
        env["QUILLMAR_PIN"] = ENV_PIN
        done = subprocess.run([self.program] + args, env=env, capture_output=True, text=True,
                              stdin=subprocess.DEVNULL, start_new_session=True, cwd=self.dir)
        for secret in (URI_PIN, ENV_PIN):
            self.assertNotIn(secret, done.stdout + done.stderr)
        return done

    def failure_line(self, args):
        done = self.run_program(args)
        self.assertEqual((done.stdout, done.returncode), ("", 1), done.stderr)
        match = FAILURE.match(done.stderr)
        self.assertTrue(match, done.stderr)
        return match.group(1)

    def test_secrets_go_over_the_pipe_only(self):
        self.stand_in([failure(b"pkcs11: stand-in")])
        self.assertEqual(self.failure_line(["sign", "-k", URI, self.file]), "pkcs11: stand-in")
        with open(os.path.join(os.path.dirname(self.helper), "record.json")) as f:
            record = json.load(f)
        self.assertEqual(record["argv"], [self.helper])
        self.assertNotIn("QUILLMAR_PIN", record["environ"])
        for value in record["environ"].values():
            self.assertNotIn(URI_PIN, value)
            self.assertNotIn(ENV_PIN, value)
        # The standard streams and the two pipes, nothing else of the program's.
        self.assertEqual(record["fds"], [0, 1, 2, 3, 4])
        request = bytes.fromhex(record["open"])
        uri, env_pin = URI.encode(), ENV_PIN.encode()
        self.assertEqual(request, b"o" + struct.pack(">H", len(uri)) + uri + b"\x01" +
                         struct.pack(">H", len(env_pin)) + env_pin)

    def test_missing_helper(self):
        self.assertEqual(self.failure_line(["sign", "-k", URI, self.file]),
                         f"pkcs11: run {self.helper}: no such file or directory")

    def test_answers_refused(self):
        bad = f"pkcs11: the token helper {self.helper} gave a malformed answer"
        ended = f"pkcs11: the token helper {self.helper} ended without an answer"
        cases = [
            ("garbage", [b"hello, world"], bad),
            ("a frame longer than any answer", [b"\xff\xff\xff\xff" + b"k"], bad),
            ("a frame cut short", [struct.pack(">I", 10) + b"k"], bad),
            ("an unknown kind", [frame(b"x")], bad),
            ("a failure line with an escape", [failure(b"pkcs11: \x1b]0;title\x07")], bad),
            ("a failure line with a line feed", [failure(b"pkcs11: one\ntwo")], bad),
            ("an empty failure line", [failure(b"")], bad),
            ("a failure length past the body", [frame(b"f\x00\x09short")], bad),
            ("bytes after done", [frame(b"k!")], bad),
            ("exit before answering", ["exit3"], ended + " (exit status 3)"),
            ("killed before answering", ["kill"], ended + " (signal 9)"),
            ("exit after opening", [DONE, "exit0"], ended),
            ("a point off the curve", [DONE, signed(b"\x01", b"\x01", P256_G[:-1] + b"\x00")], bad),
            ("an unknown curve", [DONE, signed(b"\x01", b"\x01", curve=9)], bad),
            ("r longer than the curve", [DONE, signed(b"\x01" * 33, b"\x01")], bad),
            ("a signature that does not verify", [DONE, signed(b"\x01", b"\x01")],
             f"pkcs11: the token helper {self.helper} returned a signature that does not verify with its "
             "public key"),
            ("a failure line at signing", [DONE, failure(b"pkcs11: the token said no")], "pkcs11: the token said no"),
        ]
        for name, answers, line in cases:
            with self.subTest(name):
                self.stand_in(answers)
                self.assertEqual(self.failure_line(["sign", "-k", URI, self.file]), line)
        # sign-switcher puts its prefix before a failure of the signing step alone.
        self.stand_in([DONE, signed(b"\x01", b"\x01")])
        self.assertTrue(self.failure_line(["sign-switcher", "-k", URI, "true"]).startswith(
            "ecdsa sing:pkcs11: the token helper"))
        self.stand_in([failure(b"pkcs11: no token")])
        self.assertEqual(self.failure_line(["sign-switcher", "-k", URI, "true"]), "pkcs11: no token")

    def test_key_files_never_run_the_helper(self):
        self.stand_in(["exit1"])
        subprocess.run([self.program, "generate"], cwd=self.dir, capture_output=True, check=True)
        done = self.run_program(["sign", "-k", "private.pem", self.file])
        self.assertEqual((done.stderr, done.returncode), ("", 0))
        self.assertRegex(done.stdout, SIGNATURE)
        self.assertFalse(os.path.exists(os.path.join(os.path.dirname(self.helper), "record.json")))


SOFTHSM = "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so"
if not os.path.exists(SOFTHSM):
    SOFTHSM = subprocess.run(["sh", "-c", "dpkg -L softhsm2 | grep '/libsofthsm2.so$' | head -n 1"],
                             capture_output=True, text=True, check=True).stdout.strip()
PIN, TOKEN = "246810", "quillmar-helper"


@unittest.skipUnless(os.geteuid() == 0, "reads another process's environment and maps: needs root")
class RealHelper(unittest.TestCase):
    """The real helper, held at the PIN (a pin-source that is a named pipe)."""

    def test_waiting_for_the_pin(self):
        work = tempfile.mkdtemp(prefix="quillmar-helper-")
        self.addCleanup(shutil.rmtree, work, ignore_errors=True)
        os.mkdir(os.path.join(work, "tokens"))
        conf = os.path.join(work, "softhsm2.conf")
        with open(conf, "w") as f:
            f.write(f"directories.tokendir = {work}/tokens\nobjectstore.backend = file\nlog.level = ERROR\n")
        env = {key: value for key, value in os.environ.items() if not key.startswith("QUILLMAR")}
        env["SOFTHSM2_CONF"] = conf
        subprocess.run(["softhsm2-util", "--init-token", "--free", "--label", TOKEN, "--so-pin", "13579135",
                        "--pin", PIN], env=env, capture_output=True, check=True)
        subprocess.run(["pkcs11-tool", "--module", SOFTHSM, "--token-label", TOKEN, "--login", "--pin", PIN,
                        "--keypairgen", "--key-type", "EC:prime256v1", "--label", "release", "--id", "01"],
                       env=env, capture_output=True, check=True)
        fifo = os.path.join(work, "pin")
        os.mkfifo(fifo)
        target = os.path.join(work, "release.tar")
        with open(target, "w") as f:
            f.write("release bytes\n")
        uri = f"pkcs11:token={TOKEN};object=release?module-path={SOFTHSM}&pin-source=file:{fifo}"
        program = subprocess.Popen([PROGRAM, "sign", "-k", uri, target], env={**env, "QUILLMAR_PIN": ENV_PIN},
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                   start_new_session=True, text=True)
        try:
            helper = None
            for _ in range(400):
                children = children_of(program.pid)
                if children and os.path.realpath(f"/proc/{children[0]}/exe") == HELPER:
                    helper = children[0]
                    # Waiting in the open of the named pipe: the module is loaded by now.
                    with open(f"/proc/{helper}/maps") as maps:
                        if "libsofthsm2" in maps.read():
                            break
                time.sleep(0.05)
            self.assertIsNotNone(helper, "the helper did not start")
            with open(f"/proc/{helper}/cmdline", "rb") as f:
                self.assertEqual(f.read(), HELPER.encode() + b"\0")
            with open(f"/proc/{helper}/environ", "rb") as f:
                environ = f.read()
            self.assertNotIn(b"QUILLMAR_PIN", environ)
            self.assertNotIn(ENV_PIN.encode(), environ)
            with open(f"/proc/{helper}/maps") as maps:
                self.assertIn("libsofthsm2", maps.read())
            # The module never comes into the signer's memory.
            with open(f"/proc/{program.pid}/maps") as maps:
                self.assertNotIn("libsofthsm2", maps.read())
            with open(fifo, "w") as f:
                f.write(PIN + "\n")
            out, err = program.communicate(timeout=60)
        finally:
            if program.poll() is None:
                program.kill()
                program.wait()
        self.assertEqual((err, program.returncode), ("", 0))
        self.assertRegex(out, SIGNATURE)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
