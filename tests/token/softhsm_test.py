# SPDX-License-Identifier: ISC
"""`sign` and `sign-switcher` with keys on a real PKCS#11 token: a SoftHSM2
token made for the run in a temporary folder (SOFTHSM2_CONF), its keys made by
opensc's pkcs11-tool and its public keys exported by gnutls' p11tool. Every
signature is checked by `quillmar verify` and by openssl; every failure is one
exact line with status 1, and the PIN appears in no output.

Usage: softhsm_test.py PROGRAM FLIP_MODULE
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

PROGRAM = os.path.abspath(sys.argv[1])
FLIP_MODULE = os.path.abspath(sys.argv[2])
SOFTHSM = "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so"
if not os.path.exists(SOFTHSM):
    SOFTHSM = subprocess.run(["sh", "-c", "dpkg -L softhsm2 | grep '/libsofthsm2.so$' | head -n 1"],
                             capture_output=True, text=True, check=True).stdout.strip()
PIN = "246810"
TOKEN = "quillmar-test"
FAILURE = re.compile(r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d (.*)\n\Z", re.DOTALL)
SIGNATURE = re.compile(r"^([0-9a-f]+):([0-9a-f]+)\n\Z")
SWITCH = re.compile(r"^signagure: ([0-9a-f]+:[0-9a-f]+)\ntimestamp: ([0-9]+)\n\Z")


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
             f"pkcs11: 2 private keys match object=twin {token}; add object= or id= to choose one"),
            (f"pkcs11:token={TOKEN}?module-path={SOFTHSM}&pin-value={PIN}",
             f"pkcs11: 10 private keys {token}; add object= or id= to choose one"),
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
            (f"pkcs11:object=release?module-path={FLIP_MODULE}&pin-value={PIN}",
             f"pkcs11: the signature of the private key object=release;id=%01 {token} does not verify with its "
             "public key; the token or its module is faulty"),
        ]
        env = {"QUILLMAR_TEST_REAL_MODULE": SOFTHSM}
        for uri, line in cases:
            for command, argument, prefix in (("sign", self.file, ""), ("sign-switcher", "true", "")):
                if "faulty" in line and command == "sign-switcher":
                    prefix = "ecdsa sing:"
                with self.subTest(uri=uri, command=command):
                    done = self.run_quillmar([command, "-k", uri, argument], env)
                    self.assertEqual(done.stdout, "")
                    self.assertEqual(done.returncode, 1)
                    match = FAILURE.match(done.stderr)
                    self.assertTrue(match, done.stderr)
                    self.assertEqual(match.group(1), prefix + line)
                    self.assertNotIn("000000", done.stderr)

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
