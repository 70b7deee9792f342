# SPDX-License-Identifier: ISC
"""The token helper as the program runs it. A test-only copy of the program
has its helper's path in a folder of this test's own (PLACE); a stand-in
helper planted there records what it was given and answers whatever a case
needs: nothing secret reaches its arguments or environment, no descriptor
of the caller's reaches it, the URI and the PIN reach it over the pipe, a
helper that is missing, ends, or answers garbage gives one failure line and
no signature, and one in a place that others could have changed is refused
without being run. The program proper never runs a helper planted beside a
copy of itself. The real helper turns C1 controls of a failure line (here
from a module path) into '?'. With SoftHSM2, the real helper: its arguments and
environment while it waits for the PIN, and the module loaded in it, never
in the program.

The program checks a signature against the public point the helper reports
with it: a stand-in that signs with a key of its own and reports that key
passes (sign exits 0). Only `quillmar verify` with the published public key
tells such a signature apart; the README says so.

Usage: helper_test.py PROGRAM HELPER TEST_PROGRAM PLACE STAND_IN MODULE
"""

import json
import os
import pwd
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
TEST_PROGRAM = os.path.abspath(sys.argv[3])
PLACE = os.path.abspath(sys.argv[4])
# A small program that runs the Python script FILE.py beside its own FILE.
STAND_IN_PROGRAM = os.path.abspath(sys.argv[5])
TEST_MODULE = os.path.abspath(sys.argv[6])
# The path compiled into the test program.
TEST_HELPER = os.path.join(PLACE, "libexec", "quillmar-pkcs11-helper")
FAILURE = re.compile(r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d (.*)\n\Z", re.DOTALL)
SIGNATURE = re.compile(r"^[0-9a-f]+:[0-9a-f]+\n\Z")
URI_PIN, ENV_PIN = "uripin4711", "envpin0815"
URI = f"pkcs11:object=release?pin-value={URI_PIN}"
# P-256's base point: a public point the program accepts as one.
P256_G = bytes.fromhex("6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296"
                       "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5")
# Descriptors the caller leaves open for the program, which the helper must
# not get.
CALLERS_FDS = (7, 9)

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
# The stand-in program's own arguments come after the script's name.
record = {"argv": sys.argv[1:], "environ": dict(os.environ), "fds": [fd for fd in range(256) if is_open(fd)]}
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


def plant(path, answers):
    """A stand-in helper at path (its folder made as needed, 0755)."""
    os.makedirs(os.path.dirname(path), mode=0o755, exist_ok=True)
    shutil.copy(STAND_IN_PROGRAM, path)
    os.chmod(path, stat.S_IRWXU)
    with open(path + ".py", "w") as f:
        f.write(STAND_IN)
    with open(os.path.join(os.path.dirname(path), "script.json"), "w") as f:
        json.dump({"answers": [a if isinstance(a, str) else a.hex() for a in answers]}, f)


def record_of(path):
    """What the stand-in at path recorded when it ran; None if it never ran."""
    try:
        with open(os.path.join(os.path.dirname(os.path.realpath(path)), "record.json")) as f:
            return json.load(f)
    except FileNotFoundError:
        return None


def run(program, args, cwd):
    """The program run as a caller that leaves descriptors 7 and 9 open."""
    env = {key: value for key, value in os.environ.items() if not key.startswith("QUILLMAR")}
    env["QUILLMAR_PIN"] = ENV_PIN
    leave_open = " ".join(f"{fd}<\"$0\"" for fd in CALLERS_FDS)
    return subprocess.run(["sh", "-c", f'exec "$@" {leave_open}', os.path.join(cwd, "release.tar"), program] + args,
                          env=env, capture_output=True, text=True, stdin=subprocess.DEVNULL,
                          start_new_session=True, cwd=cwd)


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
    """The test program with a stand-in helper at its helper's path."""

    def setUp(self):
        shutil.rmtree(PLACE, ignore_errors=True)
        os.makedirs(PLACE)
        os.chmod(PLACE, 0o755)
        self.addCleanup(shutil.rmtree, PLACE, ignore_errors=True)
        self.helper = TEST_HELPER
        self.dir = tempfile.mkdtemp(prefix="quillmar-helper-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.file = os.path.join(self.dir, "release.tar")
        with open(self.file, "w") as f:
            f.write("release bytes\n")

    def stand_in(self, answers, path=None):
        path = path or self.helper
        shutil.rmtree(os.path.dirname(path), ignore_errors=True)
        plant(path, answers)

    def run_program(self, args, program=TEST_PROGRAM):
        done = run(program, args, self.dir)
        for secret in (URI_PIN, ENV_PIN):
            self.assertNotIn(secret, done.stdout + done.stderr)
        return done

    def failure_line(self, args, program=TEST_PROGRAM):
        done = self.run_program(args, program)
        self.assertEqual((done.stdout, done.returncode), ("", 1), done.stderr)
        match = FAILURE.match(done.stderr)
        self.assertTrue(match, done.stderr)
        return match.group(1)

    def test_secrets_go_over_the_pipe_only(self):
        self.stand_in([failure(b"pkcs11: stand-in")])
        self.assertEqual(self.failure_line(["sign", "-k", URI, self.file]), "pkcs11: stand-in")
        record = record_of(self.helper)
        self.assertEqual(record["argv"], [self.helper])
        self.assertNotIn("QUILLMAR_PIN", record["environ"])
        for value in record["environ"].values():
            self.assertNotIn(URI_PIN, value)
            self.assertNotIn(ENV_PIN, value)
        # The standard streams and the two pipes, nothing else of the
        # program's, nor of its caller's (7 and 9).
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
            ("a failure line with a C1 control", [failure(b"pkcs11: \x9b31m red")], bad),
            ("a failure line with a C1 control in UTF-8", [failure(b"pkcs11: \xc2\x9b31m red")], bad),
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
            # A terminal that reads Latin-1 takes any byte 0x80-0x9F for a C1
            # control, inside a UTF-8 character too ("ß" is C3 9F).
            ("UTF-8 text with a byte in C1's range", [failure("pkcs11: Schlüssel ß".encode())], bad),
            ("UTF-8 text without one", [failure("pkcs11: Schlüssel é".encode())], "pkcs11: Schlüssel é"),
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
        subprocess.run([TEST_PROGRAM, "generate"], cwd=self.dir, capture_output=True, check=True)
        done = self.run_program(["sign", "-k", "private.pem", self.file])
        self.assertEqual((done.stderr, done.returncode), ("", 0))
        self.assertRegex(done.stdout, SIGNATURE)
        self.assertIsNone(record_of(self.helper))

    def test_unsafe_places_are_refused_unrun(self):
        folder = os.path.dirname(self.helper)
        elsewhere = os.path.join(PLACE, "elsewhere")
        tmp = tempfile.mkdtemp(prefix="quillmar-helper-", dir="/tmp")
        self.addCleanup(shutil.rmtree, tmp, ignore_errors=True)
        nobody = pwd.getpwnam("nobody").pw_uid
        owned = f"is owned by uid {nobody}, neither root nor the running user"

        def link_folder(target):
            # target: absolute, or relative to PLACE, where the link is.
            plant(os.path.join(PLACE, target, os.path.basename(self.helper)), [failure(b"pkcs11: stand-in")])
            shutil.rmtree(folder)
            os.symlink(target, folder)

        def link_file(target):
            plant(target, [failure(b"pkcs11: stand-in")])
            os.remove(self.helper)
            os.symlink(target, self.helper)

        # What makes the place unsafe, and the place the line names.
        cases = [
            ("a world-writable folder", lambda: os.chmod(folder, 0o777), folder, "is writable by others"),
            ("a group-writable folder above", lambda: os.chmod(PLACE, 0o775), PLACE, "is writable by its group"),
            ("the file writable by its group", lambda: os.chmod(self.helper, 0o770), self.helper,
             "is writable by its group"),
            ("the file writable by others", lambda: os.chmod(self.helper, 0o707), self.helper,
             "is writable by others"),
            ("a link to a folder in /tmp", lambda: link_folder(os.path.join(tmp, "libexec")), "/tmp",
             "is writable by others"),
            ("a link to a file in /tmp", lambda: link_file(os.path.join(tmp, "helper")), "/tmp",
             "is writable by others"),
            ("a relative link through a world-writable folder",
             lambda: (os.makedirs(os.path.join(PLACE, "open")), os.chmod(os.path.join(PLACE, "open"), 0o777),
                      link_folder("open/libexec")), os.path.join(PLACE, "open"), "is writable by others"),
        ]
        if os.geteuid() == 0:
            cases += [
                ("the file owned by another user", lambda: os.chown(self.helper, nobody, -1), self.helper, owned),
                ("a folder owned by another user", lambda: os.chown(folder, nobody, -1), folder, owned),
            ]
        for name, unsafe, where, why in cases:
            with self.subTest(name):
                shutil.rmtree(PLACE)
                os.makedirs(PLACE, mode=0o755)
                self.stand_in([failure(b"pkcs11: stand-in")])
                unsafe()
                self.assertEqual(self.failure_line(["sign", "-k", URI, self.file]),
                                 f"pkcs11: the token helper {self.helper} is not safe to run: {where} {why}")
                self.assertIsNone(record_of(self.helper))
        # Safe links are followed: the helper runs from where they lead, under
        # the path it was given.
        for name, make in [("a link to a safe folder", lambda: link_folder(elsewhere)),
                           ("a relative link", lambda: link_folder("elsewhere/../elsewhere")),
                           ("a link to a safe file", lambda: link_file(os.path.join(elsewhere, "helper")))]:
            with self.subTest(name):
                shutil.rmtree(PLACE)
                os.makedirs(PLACE, mode=0o755)
                self.stand_in([failure(b"pkcs11: stand-in")])
                make()
                self.assertEqual(self.failure_line(["sign", "-k", URI, self.file]), "pkcs11: stand-in")
                self.assertEqual(record_of(self.helper)["argv"], [self.helper])

    def test_no_helper_beside_a_copy_of_the_program(self):
        # The layout the program once looked in: ../libexec/quillmar/ beside
        # its own folder, here one that anyone could have made.
        copy = os.path.join(self.dir, "bin", "quillmar")
        os.makedirs(os.path.dirname(copy))
        shutil.copy(os.path.realpath(PROGRAM), copy)
        planted = os.path.join(self.dir, "libexec", "quillmar", "quillmar-pkcs11-helper")
        plant(planted, [failure(b"pkcs11: planted")])
        line = self.failure_line(["sign", "-k", "pkcs11:object=k?module-path=/nonexistent/module.so", self.file],
                                 program=copy)
        # The build's own helper answered, about the module.
        self.assertTrue(line.startswith("pkcs11: load module /nonexistent/module.so: "), line)
        self.assertIsNone(record_of(planted))

    def test_a_stand_in_with_its_own_key_passes(self):
        # The documented limit: r = s = 1 is no signature, but a stand-in
        # that signs with a key of its own and reports that key is believed.
        # The key pair of d = 1 has the base point as its public key; with
        # the nonce k = 1 too, r is the base point's x and s = (e + r) mod n.
        n = 0xffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551
        digest = subprocess.run(["sha256sum", self.file], capture_output=True, text=True,
                                check=True).stdout.split()[0]
        r = int.from_bytes(P256_G[:32], "big") % n
        s = (int(digest, 16) + r) % n
        self.stand_in([DONE, signed(r.to_bytes(32, "big"), s.to_bytes(32, "big"))])
        done = self.run_program(["sign", "-k", URI, self.file])
        self.assertEqual((done.stderr, done.returncode), ("", 0))
        self.assertRegex(done.stdout, SIGNATURE)


class ModuleBytes(unittest.TestCase):
    """Bytes that reach a failure line through the real helper: C1 controls
    come out as '?', as C0 ones do."""

    def test_c1_controls_in_a_failure_line(self):
        work = tempfile.mkdtemp(prefix="quillmar-helper-")
        self.addCleanup(shutil.rmtree, work, ignore_errors=True)
        with open(os.path.join(work, "release.tar"), "w") as f:
            f.write("release bytes\n")
        uri = "pkcs11:object=k?module-path=/nonexistent/a%9B31m-b%C2%9B31m-c%C2%85.so"
        done = run(PROGRAM, ["sign", "-k", uri, "release.tar"], work)
        self.assertEqual((done.stdout, done.returncode), ("", 1), done.stderr)
        self.assertRegex(done.stderr, FAILURE)
        self.assertIn("pkcs11: load module /nonexistent/a?31m-b?31m-c?.so: ", done.stderr)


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
