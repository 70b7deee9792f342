# SPDX-License-Identifier: ISC
"""`sign` and `sign-switcher` with keys on a real PKCS#11 token: a SoftHSM2
token made for the run in a temporary folder (SOFTHSM2_CONF), its keys made by
opensc's pkcs11-tool and its public keys exported by gnutls' p11tool. Every
signature is checked by `quillmar verify` and by openssl; every failure is one
exact line with status 1, and the PIN appears in no output.

A module of our own (TEST_MODULE) forwards to SoftHSM2, logs every call and
makes the faults SoftHSM2 cannot; with it the tests see that no PIN that
cannot be right reaches C_Login and that every run ends with C_Logout,
C_CloseSession and C_Finalize.

Usage: softhsm_test.py PROGRAM TEST_MODULE
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

PROGRAM = os.path.abspath(sys.argv[1])
TEST_MODULE = os.path.abspath(sys.argv[2])
SOFTHSM = "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so"
if not os.path.exists(SOFTHSM):
    SOFTHSM = subprocess.run(["sh", "-c", "dpkg -L softhsm2 | grep '/libsofthsm2.so$' | head -n 1"],
                             capture_output=True, text=True, check=True).stdout.strip()
PIN = "246810"
TOKEN = "quillmar-test"
FAILURE = re.compile(r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d (.*)\n\Z", re.DOTALL)
SIGNATURE = re.compile(r"^([0-9a-f]+):([0-9a-f]+)\n\Z")
SWITCH = re.compile(r"^signagure: ([0-9a-f]+:[0-9a-f]+)\ntimestamp: ([0-9]+)\n\Z")


def children(pid):
    """The ids of a process's children."""
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as file:
            return [int(child) for child in file.read().split()]
    except OSError:
        return []


def stat_fields(pid):
    """/proc/PID/stat's fields after the name: state, ppid, pgrp, session, tty_nr, ..."""
    with open(f"/proc/{pid}/stat") as file:
        return file.read().rsplit(")", 1)[1].split()


def der_signature(text):
    """An r:s text as the DER ECDSA-Sig-Value that openssl reads."""
    def tlv(tag, content):
        length = bytes([len(content)]) if len(content) < 0x80 else bytes([0x81, len(content)])
        return bytes([tag]) + length + content

    def integer(hexdigits):
        value = bytes.fromhex(hexdigits).lstrip(b"\0") or b"\0"
        return tlv(2, b"\0" + value if value[0] & 0x80 else value)
    return tlv(0x30, b"".join(integer(half) for half in text.split(":")))


class Token(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="quillmar-token-")
        os.mkdir(os.path.join(cls.dir, "tokens"))
        conf = os.path.join(cls.dir, "softhsm2.conf")
        with open(conf, "w") as file:
            file.write(f"directories.tokendir = {cls.dir}/tokens\nobjectstore.backend = file\nlog.level = ERROR\n")
        cls.env = {key: value for key, value in os.environ.items() if key != "QUILLMAR_PIN"}
        cls.env["SOFTHSM2_CONF"] = conf
        cls.tool(["softhsm2-util", "--init-token", "--free", "--label", TOKEN, "--so-pin", "13579135", "--pin", PIN])
        keys = [("release", "01", "EC:prime256v1"), ("p384", "02", "EC:secp384r1"), ("twin", "03", "EC:prime256v1"),
                ("twin", "04", "EC:prime256v1"), ("rsa", "09", "rsa:2048"), ("swapped", "05", "EC:prime256v1"),
                ("other", "06", "EC:prime256v1"), ("p224", "07", "EC:secp224r1"), ("p521", "0a", "EC:secp521r1"),
                ("k1", "08", "EC:secp256k1")]
        for label, key_id, kind in keys:
            cls.pkcs11_tool(["--login", "--pin", PIN, "--keypairgen", "--key-type", kind, "--label", label,
                             "--id", key_id])
        for label in ("release", "p384", "p224", "p521", "other"):
            subprocess.run(["p11tool", "--provider", SOFTHSM, "--login", "--export-pubkey", "--outfile",
                            os.path.join(cls.dir, f"{label}.pem"), f"pkcs11:token={TOKEN};object={label};type=public"],
                           env={**cls.env, "GNUTLS_PIN": PIN}, capture_output=True, check=True)
        # Keys of one label told apart by id.
        subprocess.run(["p11tool", "--provider", SOFTHSM, "--login", "--export-pubkey", "--outfile",
                        os.path.join(cls.dir, "twin3.pem"), f"pkcs11:token={TOKEN};id=%03;type=public"],
                       env={**cls.env, "GNUTLS_PIN": PIN}, capture_output=True, check=True)
        # A key whose public key object is another key's: the token's
        # signatures do not verify with the public half that is found.
        cls.pkcs11_tool(["--delete-object", "--type", "pubkey", "--id", "05", "--login", "--pin", PIN])
        subprocess.run(["openssl", "pkey", "-pubin", "-in", os.path.join(cls.dir, "other.pem"), "-outform", "DER",
                        "-out", os.path.join(cls.dir, "other.der")], check=True)
        cls.pkcs11_tool(["--login", "--pin", PIN, "--write-object", os.path.join(cls.dir, "other.der"),
                         "--type", "pubkey", "--id", "05", "--label", "swapped"])
        cls.file = os.path.join(cls.dir, "release.tar")
        with open(cls.file, "wb") as file:
            file.write(b"release bytes\n")
        cls.pin_file = os.path.join(cls.dir, "pin.txt")
        with open(cls.pin_file, "w") as file:
            file.write(PIN + "\n")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    @classmethod
    def tool(cls, argv):
        return subprocess.run(argv, env=cls.env, capture_output=True, text=True, check=True).stdout

    @classmethod
    def pkcs11_tool(cls, argv):
        return cls.tool(["pkcs11-tool", "--module", SOFTHSM, "--token-label", TOKEN] + argv)

    def run_quillmar(self, args, env=None):
        """Runs without a terminal (a session of its own), so nothing can be asked."""
        done = subprocess.run([PROGRAM] + args, env={**self.env, **(env or {})}, capture_output=True, text=True,
                              stdin=subprocess.DEVNULL, start_new_session=True, cwd=self.dir)
        self.assertNotIn(PIN, done.stdout + done.stderr)
        return done

    def verify(self, text, path, public):
        done = subprocess.run([PROGRAM, "verify", "-k", public, "-s", text, path], capture_output=True, text=True)
        self.assertEqual((done.stdout, done.returncode), ("The signature is valid\n", 0))
        signature = os.path.join(self.dir, "signature.der")
        with open(signature, "wb") as file:
            file.write(der_signature(text))
        openssl = subprocess.run(["openssl", "dgst", "-sha256", "-verify", public, "-signature", signature, path],
                                 capture_output=True, text=True)
        self.assertEqual(openssl.stdout, "Verified OK\n", openssl.stderr)

    def sign(self, uri, env=None, label="release"):
        done = self.run_quillmar(["sign", "-k", uri, self.file], env)
        self.assertEqual((done.stderr, done.returncode), ("", 0), uri)
        self.assertRegex(done.stdout, SIGNATURE)
        self.verify(done.stdout.strip(), self.file, os.path.join(self.dir, f"{label}.pem"))

    def test_sign_and_sign_switcher_on_every_curve(self):
        # P-224 keys sign the digest's leftmost 28 bytes, as key files do.
        for label in ("release", "p384", "p224", "p521"):
            uri = f"pkcs11:token={TOKEN};object={label}?pin-value={PIN}"
            self.sign(uri, label=label)
            for value in ("true", "false"):
                done = self.run_quillmar(["sign-switcher", "-k", uri, value])
                self.assertEqual((done.stderr, done.returncode), ("", 0))
                match = SWITCH.match(done.stdout)
                self.assertTrue(match, done.stdout)
                message = os.path.join(self.dir, "switch")
                with open(message, "w") as file:
                    file.write(value + match.group(2))
                self.verify(match.group(1), message, os.path.join(self.dir, f"{label}.pem"))
                self.assertLess(abs(int(match.group(2)) - time.time()), 60)

    def test_uri_forms(self):
        forms = [
            (f"pkcs11:object=release?pin-value={PIN}", None),
            (f"pkcs11:id=%01?pin-value={PIN}", None),
            (f"pkcs11:token={TOKEN};id=%01;type=private?module-path={SOFTHSM}&pin-value={PIN}", None),
            (f"pkcs11:object=release?module-name=softhsm2&pin-value={PIN}", None),
            (f"pkcs11:object=release?pin-source=file:{self.pin_file}", None),
            (f"pkcs11:object=release?pin-source=file://{self.pin_file}", None),
            ("pkcs11:object=release", {"QUILLMAR_PIN": PIN}),
            (f"pkcs11:model=SoftHSM%20v2;manufacturer=SoftHSM%20project;token={TOKEN};object=release",
             {"QUILLMAR_PIN": PIN}),
        ]
        for uri, env in forms:
            with self.subTest(uri=uri):
                self.sign(uri, env)
        # The URI's PIN wins over the variable.
        self.sign(f"pkcs11:object=release?pin-value={PIN}", {"QUILLMAR_PIN": "000000"})

    def test_the_public_half_is_found_by_id_before_label(self):
        self.sign(f"pkcs11:token={TOKEN};object=twin;id=%03?pin-value={PIN}", label="twin3")

    def test_two_tokens_are_chosen_between_by_token_or_slot_id(self):
        folder = os.path.join(self.dir, "two")
        os.makedirs(os.path.join(folder, "tokens"))
        conf = os.path.join(folder, "softhsm2.conf")
        with open(conf, "w") as file:
            file.write(f"directories.tokendir = {folder}/tokens\nobjectstore.backend = file\nlog.level = ERROR\n")
        env = {**self.env, "SOFTHSM2_CONF": conf}
        for label in ("alpha", "beta"):
            subprocess.run(["softhsm2-util", "--init-token", "--free", "--label", label, "--so-pin", "13579135",
                            "--pin", PIN], env=env, capture_output=True, check=True)
            subprocess.run(["pkcs11-tool", "--module", SOFTHSM, "--token-label", label, "--login", "--pin", PIN,
                            "--keypairgen", "--key-type", "EC:prime256v1", "--label", "k", "--id", "01"],
                           env=env, capture_output=True, check=True)
            subprocess.run(["p11tool", "--provider", SOFTHSM, "--login", "--export-pubkey", "--outfile",
                            os.path.join(self.dir, f"{label}.pem"), f"pkcs11:token={label};id=%01;type=public"],
                           env={**env, "GNUTLS_PIN": PIN}, capture_output=True, check=True)
        slots = subprocess.run(["softhsm2-util", "--show-slots"], env=env, capture_output=True, text=True,
                               check=True).stdout
        beta_slot = re.search(r"Slot (\d+)\n(?:(?!Slot ).*\n)*?\s*Label:\s*beta\s*\n", slots).group(1)
        query = f"?module-path={SOFTHSM}&pin-value={PIN}"
        done = self.run_quillmar(["sign", "-k", "pkcs11:object=k" + query, self.file], {"SOFTHSM2_CONF": conf})
        self.assertEqual((done.stdout, done.returncode), ("", 1))
        self.assertEqual(FAILURE.match(done.stderr).group(1),
                         f"pkcs11: 2 tokens (module {SOFTHSM}); add token= or serial= to choose one")
        for uri, label in ((f"pkcs11:token=alpha;object=k", "alpha"), (f"pkcs11:slot-id={beta_slot};object=k", "beta")):
            with self.subTest(uri=uri):
                done = self.run_quillmar(["sign", "-k", uri + query, self.file], {"SOFTHSM2_CONF": conf})
                self.assertEqual((done.stderr, done.returncode), ("", 0))
                self.verify(done.stdout.strip(), self.file, os.path.join(self.dir, f"{label}.pem"))

    def test_uris_as_p11tool_lists_them(self):
        listing = self.tool(["p11tool", "--provider", SOFTHSM, "--list-all", f"pkcs11:token={TOKEN};object=release"])
        uri = re.search(r"URL: (pkcs11:\S*type=public)", listing).group(1).replace("type=public", "type=private")
        self.sign(uri, {"QUILLMAR_PIN": PIN})

    def test_file_named_like_a_uri_is_reached_through_its_path(self):
        key = os.path.join(self.dir, "pkcs11:release")
        subprocess.run(["openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", key], check=True)
        done = self.run_quillmar(["sign", "-k", "./pkcs11:release", self.file])
        self.assertEqual((done.stderr, done.returncode), ("", 0))
        self.assertRegex(done.stdout, SIGNATURE)

    def test_failures(self):
        token = f"on token \"{TOKEN}\""
        no_pin = (f"pkcs11: token \"{TOKEN}\" needs a PIN: give pin-source or pin-value in the URI, set QUILLMAR_PIN, "
                  "or run quillmar on a terminal")
        cases = [
            (f"pkcs11:object=release?pin-value=000000", f"pkcs11: log in to token \"{TOKEN}\": CKR_PIN_INCORRECT"),
            (f"pkcs11:object=nothing?pin-value={PIN}", f"pkcs11: no private key matches object=nothing {token}"),
            (f"pkcs11:object=twin?pin-value={PIN}",
             f"pkcs11: 2 private keys match object=twin {token} (id=%03, id=%04); add id= to choose one"),
            (f"pkcs11:token={TOKEN}?module-path={SOFTHSM}&pin-value={PIN}",
             f"pkcs11: 10 private keys {token} (id=%01, id=%02, id=%03, id=%04, id=%05, id=%06, id=%07, id=%08, "
             "id=%09, id=%0A); add object= or id= to choose one"),
            (f"pkcs11:object=rsa?pin-value={PIN}",
             f"pkcs11: the private key object=rsa;id=%09 {token} is an RSA key; quillmar signs with EC keys on "
             "P-224, P-256, P-384 or P-521"),
            (f"pkcs11:object=k1?pin-value={PIN}",
             f"pkcs11: the private key object=k1;id=%08 {token} is on a curve quillmar does not sign with "
             "(P-224, P-256, P-384 or P-521)"),
            ("pkcs11:object=release?module-path=/nonexistent/module.so&pin-value=" + PIN,
             "pkcs11: load module /nonexistent/module.so: cannot open shared object file: No such file or directory"),
            (f"pkcs11:object=release?module-path={self.file}",
             f"pkcs11: load module {self.file}: file too short"),
            ("pkcs11:object=release?module-name=no-such-module",
             "pkcs11: no module named \"no-such-module\" is registered with p11-kit (/etc/pkcs11/modules, "
             "/usr/share/p11-kit/modules) or found in /usr/lib/x86_64-linux-gnu/pkcs11"),
            (f"pkcs11:token=absent;object=release?module-path={SOFTHSM}&pin-value={PIN}",
             f"pkcs11: no token present matches token=absent (module {SOFTHSM})"),
            ("pkcs11:object=%zz", "pkcs11 URI: bad percent-encoding in attribute \"object\""),
            ("pkcs11:object=release;object=release", "pkcs11 URI: attribute \"object\" given twice"),
            ("pkcs11:label=release", "pkcs11 URI: unknown path attribute \"label\""),
            (f"pkcs11:object=release?pin-value={PIN}&pin=1", "pkcs11 URI: unknown query attribute \"pin\""),
            ("pkcs11:object=release;type=public", "pkcs11 URI: attribute \"type\" must be private for a signing key"),
            ("pkcs11:object=release", no_pin),
            ("pkcs11:object=release?pin-source=file:/nonexistent/pin",
             "pkcs11: pin-source: open /nonexistent/pin: no such file or directory"),
            (f"pkcs11:object=swapped?pin-value={PIN}",
             f"pkcs11: the signature of the private key object=swapped;id=%05 {token} does not verify with its "
             "public key; the token or its module is faulty"),
            (f"pkcs11:object=release?module-path={TEST_MODULE}&pin-value={PIN}",
             f"pkcs11: the signature of the private key object=release;id=%01 {token} does not verify with its "
             "public key; the token or its module is faulty"),
        ]
        env = {"QUILLMAR_TEST_REAL_MODULE": SOFTHSM, "QUILLMAR_TEST_MODULE": "flip"}
        for uri, line in cases:
            for command, argument, prefix in (("sign", self.file, ""), ("sign-switcher", "true", "")):
                if isinstance(line, str) and "faulty" in line and command == "sign-switcher":
                    prefix = "ecdsa sing:"
                with self.subTest(uri=uri, command=command):
                    done = self.run_quillmar([command, "-k", uri, argument], env)
                    self.assertEqual(done.stdout, "")
                    self.assertEqual(done.returncode, 1)
                    match = FAILURE.match(done.stderr)
                    self.assertTrue(match, done.stderr)
                    if isinstance(line, str):
                        self.assertEqual(match.group(1), prefix + line)
                    else:
                        self.assertRegex(match.group(1), line)
                    self.assertNotIn("000000", done.stderr)

    def through_module(self, uri_path, query, switches="", args=None, env=None):
        """Runs `sign` (or args) through the test module; gives the run and the calls it logged."""
        log = os.path.join(self.dir, "calls.log")
        if os.path.exists(log):
            os.remove(log)
        uri = f"pkcs11:{uri_path}?module-path={TEST_MODULE}" + (f"&{query}" if query else "")
        done = self.run_quillmar(args(uri) if args else ["sign", "-k", uri, self.file],
                                 {"QUILLMAR_TEST_REAL_MODULE": SOFTHSM, "QUILLMAR_TEST_MODULE": switches,
                                  "QUILLMAR_TEST_MODULE_LOG": log, **(env or {})})
        calls = []
        if os.path.exists(log):
            with open(log) as file:
                calls = file.read().splitlines()
        return done, calls

    def assertFailure(self, done, line):
        self.assertEqual((done.stdout, done.returncode), ("", 1))
        match = FAILURE.match(done.stderr)
        self.assertTrue(match, done.stderr)
        self.assertEqual(match.group(1), line)

    def assertEndsCleanly(self, calls, logged_in):
        """The session is logged out and closed and the module finalized, in that order."""
        tail = (["C_Logout"] if logged_in else []) + ["C_CloseSession", "C_Finalize"]
        self.assertEqual(calls[-len(tail):], tail, calls)
        self.assertEqual(calls.count("C_Finalize"), 1, calls)

    def test_implausible_pins_never_reach_login(self):
        def pin_file(name, content):
            path = os.path.join(self.dir, name)
            with open(path, "wb") as file:
                file.write(content)
            return f"pin-source=file:{path}"
        token = f"token \"{TOKEN}\""
        nothing = "; nothing was sent to the token"
        cases = [
            ("pin-value=", "", None, f"the PIN for {token} from pin-value is empty"),
            ("", "", {"QUILLMAR_PIN": ""}, f"the PIN for {token} from QUILLMAR_PIN is empty"),
            (pin_file("empty", b""), "", None, f"the PIN for {token} from pin-source is empty"),
            (pin_file("crlf-only", b"\r\n"), "", None, f"the PIN for {token} from pin-source is empty"),
            ("pin-source=file:/dev/null", "", None, f"the PIN for {token} from pin-source is empty"),
            (pin_file("two-lines", f"{PIN}\n{PIN}\n".encode()), "", None,
             f"pin-source \"{self.dir}/two-lines\" for {token} holds more than one line"),
            (pin_file("cr-only", f"{PIN}\r".encode()), "", None,
             f"the PIN for {token} from pin-source holds a control character"),
            # Larger than any PIN file: read no further.
            ("pin-source=file:/proc/self/environ", "", {"PADDING": "x" * 2048},
             "pkcs11: pin-source: read /proc/self/environ: file is larger than 1024 bytes"),
            (f"pin-value={PIN[:3]}%00{PIN[3:]}", "", None, f"the PIN for {token} from pin-value holds a control character"),
            (f"pin-value={PIN}%1b", "", None, f"the PIN for {token} from pin-value holds a control character"),
            (f"pin-value={PIN}", "min-pin=8", None,
             f"the PIN for {token} from pin-value is shorter than the token's shortest PIN (8 bytes)"),
            (f"pin-value={PIN}", "max-pin=5", None,
             f"the PIN for {token} from pin-value is longer than the token's longest PIN (5 bytes)"),
            ("", "max-pin=5", {"QUILLMAR_PIN": PIN},
             f"the PIN for {token} from QUILLMAR_PIN is longer than the token's longest PIN (5 bytes)"),
            (f"pin-value={PIN}", "pin-locked", None, f"the user PIN of {token} is locked; its security officer can unlock it"),
            ("", "pin-locked,pin-pad", None, f"the user PIN of {token} is locked; its security officer can unlock it"),
            (f"pin-value={PIN}", "final-try", None,
             f"{token} allows one more PIN try before it locks; quillmar uses it only for a PIN typed at the prompt, "
             "not from pin-value"),
            ("", "final-try", {"QUILLMAR_PIN": PIN},
             f"{token} allows one more PIN try before it locks; quillmar uses it only for a PIN typed at the prompt, "
             "not from QUILLMAR_PIN"),
        ]
        for query, switches, env, line in cases:
            with self.subTest(query=query, switches=switches, env=env):
                done, calls = self.through_module(f"token={TOKEN};object=release", query, switches, env=env)
                self.assertFailure(done, line if line.startswith("pkcs11:") else "pkcs11: " + line + nothing)
                self.assertFalse([call for call in calls if call.startswith("C_Login")], calls)
                self.assertEndsCleanly(calls, logged_in=False)

    def test_a_pin_file_with_crlf_signs(self):
        path = os.path.join(self.dir, "crlf.txt")
        with open(path, "wb") as file:
            file.write(f"{PIN}\r\n".encode())
        done, calls = self.through_module(f"token={TOKEN};object=release", f"pin-source=file:{path}")
        self.assertEqual((done.stderr, done.returncode), ("", 0))
        self.assertIn(f"C_Login user {len(PIN)}", calls)
        self.assertEndsCleanly(calls, logged_in=True)

    def test_module_faults_end_after_a_clean_finalize(self):
        module = TEST_MODULE
        cases = [
            ("huge-attribute", True,
             re.compile(r"pkcs11: read the key's label: the module gives a length of \d+ bytes; the module is faulty")),
            ("huge-slots", False,
             re.compile(r"pkcs11: list the tokens of " + re.escape(module) + r": the module gives \d+ slots; the module is faulty")),
            ("null-entry", None,
             f"pkcs11: C_GetFunctionList of {module} gives a list with functions missing; the module is faulty"),
            ("null-list", None, f"pkcs11: C_GetFunctionList of {module} gives no function list"),
            ("bad-version", None, f"pkcs11: C_GetFunctionList of {module} gives a list of version 9.0; quillmar takes 2.x"),
        ]
        for switches, logged_in, line in cases:
            with self.subTest(switches=switches):
                done, calls = self.through_module(f"token={TOKEN};object=release", f"pin-value={PIN}", switches)
                self.assertEqual((done.stdout, done.returncode), ("", 1))
                match = FAILURE.match(done.stderr)
                self.assertTrue(match, done.stderr)
                if isinstance(line, str):
                    self.assertEqual(match.group(1), line)
                else:
                    self.assertRegex(match.group(1), line)
                if logged_in is None:  # nothing of the list was called
                    self.assertEqual(calls, ["C_GetFunctionList"])
                elif logged_in:
                    self.assertEndsCleanly(calls, logged_in=True)
                else:
                    self.assertEqual(calls[-1], "C_Finalize", calls)

    def test_every_run_ends_with_logout_close_finalize(self):
        for object_, logged_in, rc in (("release", True, 0), ("nothing", True, 1), ("twin", True, 1)):
            with self.subTest(object=object_):
                done, calls = self.through_module(f"token={TOKEN};object={object_}", f"pin-value={PIN}")
                self.assertEqual(done.returncode, rc, done.stderr)
                self.assertEndsCleanly(calls, logged_in)
        done, calls = self.through_module("token=absent", f"pin-value={PIN}")
        self.assertEqual(calls[-2:], ["C_GetTokenInfo", "C_Finalize"])

    def test_pin_pad_sends_null_and_zero_every_time(self):
        done, calls = self.through_module(f"token={TOKEN};object=release", "", "pin-pad,always-auth",
                                          env={"QUILLMAR_TEST_PAD_PIN": PIN})
        self.assertEqual((done.stderr, done.returncode), ("", 0))
        self.assertEqual([call for call in calls if call.startswith("C_Login")],
                         ["C_Login user null", "C_Login context null"])
        self.verify(done.stdout.strip(), self.file, os.path.join(self.dir, "release.pem"))
        # A key that asks again with a PIN from the URI gets the PIN again.
        done, calls = self.through_module(f"token={TOKEN};object=release", f"pin-value={PIN}", "always-auth")
        self.assertEqual((done.stderr, done.returncode), ("", 0))
        self.assertEqual([call for call in calls if call.startswith("C_Login")],
                         [f"C_Login user {len(PIN)}", f"C_Login context {len(PIN)}"])

    def test_p224_signs_its_order_of_the_digest_and_halves_lose_leading_zeros(self):
        done, calls = self.through_module(f"token={TOKEN};object=p224", f"pin-value={PIN}", "strict-data")
        self.assertEqual((done.stderr, done.returncode), ("", 0))
        self.assertIn("C_Sign 28", calls)
        self.verify(done.stdout.strip(), self.file, os.path.join(self.dir, "p224.pem"))
        done, calls = self.through_module(f"token={TOKEN};object=release", f"pin-value={PIN}", "r-zero")
        self.assertEqual((done.stderr, done.returncode), ("", 0))
        r, s = done.stdout.strip().split(":")
        self.assertFalse(r.startswith("00"), done.stdout)
        self.assertLess(len(r), 64, done.stdout)
        self.verify(done.stdout.strip(), self.file, os.path.join(self.dir, "release.pem"))

    def test_what_needs_no_token_is_checked_before_it_opens(self):
        missing = os.path.join(self.dir, "no-such-file")
        done, calls = self.through_module(f"token={TOKEN};object=release", f"pin-value={PIN}",
                                          args=lambda uri: ["sign", "-k", uri, missing])
        self.assertFailure(done, f"file not found: {missing}")
        self.assertEqual(calls, [])
        done, calls = self.through_module(f"token={TOKEN};object=release", f"pin-value={PIN}",
                                          args=lambda uri: ["sign-switcher", "-k", uri, "maybe"])
        self.assertFailure(done, "enable should be ture or false, input=maybe")
        self.assertEqual(calls, [])

    def test_slips_never_print_the_pin(self):
        hint_blank = ("pkcs11 URI: blanks or quotes before \"pkcs11:\"; remove them (a key file of such a name is "
                      "reached through a path that begins with ./)")
        cases = [
            (["verify", "-k", f"pkcs11:token={TOKEN};object=release?pin-value={PIN}", "-s", "01:01", self.file],
             "pkcs11 URI: verify checks with a public key file; export the token's public key as PEM "
             "(p11tool --export-pubkey) and give that file to -k"),
            (["sign", "-k", f" pkcs11:object=release?pin-value={PIN}", self.file], hint_blank),
            (["sign", "-k", f"'pkcs11:object=release?pin-value={PIN}'", self.file], hint_blank),
            (["sign", "-k", f"pkcs11:object=release&pin-value={PIN}", self.file],
             "pkcs11 URI: \"&\" in the path; the query begins with \"?\" (a \"&\" in a value is written %26)"),
            (["sign", "-k", f"pkcs11:object=release?pin-value{PIN}", self.file],
             "pkcs11 URI: a query attribute has no \"=\""),
            (["sign", "-k", f"pkcs11:object=release?pin-value={PIN}&pin-source=file:/x", self.file],
             "pkcs11 URI: give one of pin-source and pin-value, not both"),
            (["sign", "-k", f"pkcs11:object=release?module-path=libsofthsm2.so&pin-value={PIN}", self.file],
             "pkcs11 URI: attribute \"module-path\" is not an absolute path"),
        ]
        for args, line in cases:
            with self.subTest(args=args):
                self.assertFailure(self.run_quillmar(args), line)
        # The scheme in another case is still the scheme.
        self.sign(f"PKCS11:token={TOKEN};object=release?pin-value={PIN}")

    @unittest.skipUnless(os.geteuid() == 0, "reads the wait channel of a process that is not dumpable: needs root")
    def test_each_ending_signal_ends_a_program_waiting_for_its_input(self):
        """A token key's program waiting to open a named pipe ends at SIGINT, SIGTERM, SIGHUP and SIGQUIT
        as a key file's does (the signal's own death), its helper killed and reaped before."""
        key = os.path.join(self.dir, "waiting.pem")
        subprocess.run(["openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", key], check=True)
        fifo = os.path.join(self.dir, "waiting.fifo")
        os.mkfifo(fifo)

        def default_signals():
            # A test runner started in the background may hand SIGINT and SIGQUIT down ignored.
            for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
                signal.signal(number, signal.SIG_DFL)

        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
            for key_value in (key, "pkcs11:object=release"):
                with self.subTest(signal=number.name, key=key_value):
                    program = subprocess.Popen([PROGRAM, "sign", "-k", key_value, fifo],
                                               env={**self.env, "QUILLMAR_PIN": PIN}, stdin=subprocess.DEVNULL,
                                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                               start_new_session=True, preexec_fn=default_signals, cwd=self.dir)
                    try:
                        def waiting_for_the_pipe():
                            with open(f"/proc/{program.pid}/wchan") as file:
                                return file.read() in ("wait_for_partner", "fifo_open", "pipe_wait")
                        for _ in range(400):
                            if program.poll() is not None or waiting_for_the_pipe():
                                break
                            time.sleep(0.05)
                        self.assertTrue(waiting_for_the_pipe(), "the program never waited for the pipe")
                        helpers = children(program.pid)
                        self.assertEqual(len(helpers), 1 if key_value.startswith("pkcs11:") else 0, helpers)
                        os.kill(program.pid, number)
                        out, err = program.communicate(timeout=60)
                    finally:
                        if program.poll() is None:
                            program.kill()
                            program.wait()
                    self.assertEqual((out, err, program.returncode), ("", "", -number))
                    # Reaped, not a zombie, and not left running either.
                    for helper in helpers:
                        self.assertFalse(os.path.exists(f"/proc/{helper}"), f"helper {helper} is still there")

    def test_prompt_as_readpassphrase_under_bash_and_dash(self):
        """The prompt's end of input, empty line and signals, typed into an interactive shell."""
        for shell in (["bash", "--norc", "--noprofile", "-i"], ["dash", "-i", "-m"]):
            with self.subTest(shell=shell[0]):
                self.prompt_cases(shell)

    def prompt_cases(self, shell):
        socket = os.path.join(self.dir, f"tmux-{shell[0]}.socket")
        tmux = ["tmux", "-S", socket]
        env = {key: value for key, value in self.env.items() if not key.startswith("TMUX")}
        env.update({"PS1": "READY$ ", "QUILLMAR_TEST_REAL_MODULE": SOFTHSM, "HISTFILE": "/dev/null",
                    "QUILLMAR_TEST_PAD_PIN": PIN})
        subprocess.run(tmux + ["-f", "/dev/null", "new-session", "-d", "-x", "150", "-y", "50"] + shell,
                       env=env, check=True)
        prompt = f"PIN for token \"{TOKEN}\":"
        uri = f"pkcs11:token={TOKEN};object=release?module-path={TEST_MODULE}"

        def screen():
            return subprocess.run(tmux + ["capture-pane", "-p", "-S", "-1000"], capture_output=True,
                                  text=True).stdout

        def wait(condition, what):
            for _ in range(400):
                if condition():
                    return
                time.sleep(0.05)
            self.fail(f"{what} never came; screen:\n{screen()}")

        def keys(*args, literal=False):
            subprocess.run(tmux + ["send-keys"] + (["-l"] if literal else []) + list(args), check=True)

        def start(name, switches="", shown=prompt):
            before = screen().count(shown)
            out = os.path.join(self.dir, f"{shell[0]}-{name}")
            keys(f"QUILLMAR_TEST_MODULE='{switches}' QUILLMAR_TEST_MODULE_LOG={out}.log {PROGRAM} sign -k '{uri}' "
                 f"{self.file} >{out}.out 2>{out}.err", literal=True)
            keys("Enter")
            wait(lambda: screen().count(shown) > before, "the PIN prompt")
            return out

        def finish(out):
            """The shell's status and its terminal settings once it is back."""
            # Typed only once the program has ended: keys that came before the
            # prompt put the terminal back would go with its flush of the input.
            wait(lambda: quillmar_pid() is None, "the program's end")
            keys(f"echo $? >{out}.rc; stty -a >{out}.stty", literal=True)
            keys("Enter")
            wait(lambda: os.path.exists(out + ".stty") and os.path.getsize(out + ".stty") > 0, "the shell")
            time.sleep(0.1)
            with open(out + ".rc") as rc, open(out + ".stty") as stty, open(out + ".err") as err:
                settings = stty.read().split()
                self.assertIn("echo", settings)
                self.assertNotIn("-echo", settings)
                calls = []
                if os.path.exists(out + ".log"):
                    with open(out + ".log") as log:
                        calls = log.read().splitlines()
                return int(rc.read()), err.read(), calls

        def quillmar_pid():
            for entry in os.listdir("/proc"):
                try:
                    with open(f"/proc/{entry}/cmdline", "rb") as file:
                        if file.read().split(b"\0")[0] == PROGRAM.encode():
                            return int(entry)
                except (OSError, ValueError):
                    continue
            return None

        nothing_sent = "; nothing was sent to the token"
        try:
            wait(lambda: "READY$" in screen(), "the shell prompt")
            # End of input at once, after part of a PIN, and an empty line:
            # refused, and no C_Login.
            for name, typed, line in (
                    ("eof", [], f"pkcs11: PIN entry for token \"{TOKEN}\": terminal: input ended before the line did"),
                    ("partial", ["2468"], f"pkcs11: PIN entry for token \"{TOKEN}\": terminal: input ended before the "
                                          "line did"),
                    ("empty", None, f"pkcs11: the PIN for token \"{TOKEN}\" from the prompt is empty")):
                out = start(name)
                if typed is None:
                    keys("Enter")
                else:
                    for text in typed:
                        keys(text, literal=True)
                        keys("C-d")  # ends the partial line; the next one is the end of input
                    keys("C-d")
                rc, err, calls = finish(out)
                self.assertEqual(rc, 1)
                self.assertEqual(FAILURE.match(err).group(1), line + nothing_sent)
                self.assertFalse([call for call in calls if call.startswith("C_Login")], calls)
            # Signals that end the process put the terminal back first.
            for name, signal in (("interrupt", "C-c"), ("quit", "C-\\"), ("terminate", None)):
                out = start(name)
                if signal:
                    keys(signal)
                else:
                    pid = quillmar_pid()
                    self.assertTrue(pid)
                    os.kill(pid, 15)
                rc, _, calls = finish(out)
                self.assertNotEqual(rc, 0)
                self.assertFalse([call for call in calls if call.startswith("C_Login")], calls)
            # The last try before the PIN locks: only a person at the prompt,
            # told so, may spend it.
            out = start("final-try", "final-try", f"PIN for token \"{TOKEN}\" (the last try before it locks):")
            keys(PIN, literal=True)
            keys("Enter")
            rc, err, calls = finish(out)
            self.assertEqual((rc, err), (0, ""))
            self.assertIn(f"C_Login user {len(PIN)}", calls)
            # Started in the background: it stops before turning echo off,
            # and asks once brought to the foreground.
            out = os.path.join(self.dir, f"{shell[0]}-background")
            count = screen().count(prompt)
            stopped = screen().count("Stopped")
            keys(f"{PROGRAM} sign -k '{uri}' {self.file} >{out}.out 2>{out}.err &", literal=True)
            keys("Enter")

            def stopped_in_background():
                keys("Enter")  # the shell tells of a stopped job before its next prompt
                time.sleep(0.1)
                return screen().count("Stopped") > stopped
            wait(stopped_in_background, "the shell's word that the job stopped")
            keys("fg", literal=True)
            keys("Enter")
            wait(lambda: screen().count(prompt) > count, "the prompt after fg")
            keys(PIN, literal=True)
            keys("Enter")
            rc, err, calls = finish(out)
            self.assertEqual((rc, err), (0, ""))
            # Ctrl-Z, then fg: asked again with echo off; the PIN typed then is not shown.
            out = start("stop")
            count = screen().count(prompt)
            stopped = screen().count("Stopped")
            keys("C-z")
            wait(lambda: screen().count("Stopped") > stopped, "the shell's word that the job stopped")
            keys("fg", literal=True)
            keys("Enter")
            wait(lambda: screen().count(prompt) > count, "the prompt again after fg")
            keys(PIN, literal=True)
            keys("Enter")
            rc, err, calls = finish(out)
            self.assertEqual((rc, err), (0, ""))
            self.assertNotIn(PIN, screen())
            with open(out + ".out") as text:
                self.verify(text.read().strip(), self.file, os.path.join(self.dir, "release.pem"))
            # The prompt is the program's: the helper is in a session of its
            # own without a controlling terminal, and when it is killed at the
            # prompt the terminal is left as the program puts it back.
            out = start("helper-killed")
            program = quillmar_pid()
            helpers = children(program)
            self.assertEqual(len(helpers), 1, helpers)
            program_stat, helper_stat = stat_fields(program), stat_fields(helpers[0])
            self.assertNotEqual(program_stat[4], "0")  # the program's terminal
            self.assertEqual(helper_stat[4], "0")
            self.assertNotEqual(helper_stat[3], program_stat[3])
            os.kill(helpers[0], 9)
            keys(PIN, literal=True)
            keys("Enter")
            rc, err, calls = finish(out)
            self.assertEqual(rc, 1)
            self.assertRegex(FAILURE.match(err).group(1),
                             r"^pkcs11: the token helper \S+ ended without an answer \(signal 9\)$")
            self.assertNotIn(PIN, screen())
            # A PIN pad: the program only says where the PIN is entered, and
            # reads nothing.
            out = start("pad", "pin-pad", f"PIN for token \"{TOKEN}\": enter it on the token's PIN pad")
            rc, err, calls = finish(out)
            self.assertEqual((rc, err), (0, ""))
            self.assertIn("C_Login user null", calls)
        finally:
            subprocess.run(tmux + ["kill-server"], capture_output=True)

    def test_pin_typed_at_the_terminal_prompt(self):
        socket = os.path.join(self.dir, "tmux.socket")
        out = os.path.join(self.dir, "typed")
        command = (f"env SOFTHSM2_CONF={self.env['SOFTHSM2_CONF']} {PROGRAM} sign -k 'pkcs11:object=release' "
                   f"{self.file} >{out}.out 2>{out}.err; echo $? >{out}.rc; sleep 60")
        env = {key: value for key, value in self.env.items() if not key.startswith("TMUX")}
        tmux = ["tmux", "-S", socket]
        subprocess.run(tmux + ["-f", "/dev/null", "new-session", "-d", "-x", "120", "-y", "20", command],
                       env=env, check=True)
        try:
            prompt = f"PIN for token \"{TOKEN}\": "
            screen = ""
            for _ in range(200):
                screen = subprocess.run(tmux + ["capture-pane", "-p"], capture_output=True, text=True).stdout
                if prompt.rstrip() in screen:
                    break
                time.sleep(0.05)
            self.assertIn(prompt.rstrip(), screen)
            subprocess.run(tmux + ["send-keys", "-l", PIN], check=True)
            subprocess.run(tmux + ["send-keys", "Enter"], check=True)
            for _ in range(200):
                if os.path.exists(out + ".rc") and os.path.getsize(out + ".rc") > 0:
                    break
                time.sleep(0.05)
            screen = subprocess.run(tmux + ["capture-pane", "-p"], capture_output=True, text=True).stdout
        finally:
            subprocess.run(tmux + ["kill-server"], capture_output=True)
        self.assertNotIn(PIN, screen)  # no echo
        with open(out + ".rc") as rc, open(out + ".out") as stdout, open(out + ".err") as stderr:
            self.assertEqual((rc.read(), stderr.read()), ("0\n", ""))
            text = stdout.read()
        self.assertRegex(text, SIGNATURE)
        self.verify(text.strip(), self.file, os.path.join(self.dir, "release.pem"))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
