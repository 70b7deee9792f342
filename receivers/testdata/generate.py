#!/usr/bin/env python3
# SPDX-License-Identifier: ISC
"""Makes the receivers' shared cases afresh: keys, signed files and signed
switches, every signature made by quillmar itself (a switch with a chosen time
stamp is its switch message signed as a file, which is the same signature).
The private keys stay in a temporary folder, except the one case that is a
private key given as a public key.

Usage: generate.py QUILLMAR   (run from anywhere; writes next to this file)
Needs openssl for the keys quillmar does not generate, and Debian's
python3-cryptography to take signatures apart.
"""

import base64
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "receivers"))
from receivers import text_of  # noqa: E402  pylint: disable=wrong-import-position
QUILLMAR = os.path.abspath(sys.argv[1])

# Curve: (openssl's name, size of a half in bytes, the group's order n).
CURVES = {
    "P-224": ("secp224r1", 28, 0xFFFFFFFFFFFFFFFFFFFFFFFFFFFF16A2E0B8F03E13DD29455C5C2A3D),
    "P-256": ("prime256v1", 32, 0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551),
    "P-384": ("secp384r1", 48, int("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFC7634D81F4372DDF"
                                   "581A0DB248B0A77AECEC196ACCC52973", 16)),
    "P-521": ("secp521r1", 66, int("01FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFA51868783BF2F966B"
                                   "7FCC0148F709A5D03BB5C9B8899C47AEBB6FB71E91386409", 16)),
}

# The time stamp of the issue's own example: a switch that arrived as JSON.
T = 1797525650

scratch = tempfile.mkdtemp()


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, check=True, **kwargs).stdout


def write(relative, content):
    path = os.path.join(HERE, relative)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as file:
        file.write(content)
    return path


def read(path):
    with open(path, "rb") as file:
        return file.read()


def openssl_private(name, *args):
    path = os.path.join(scratch, name)
    run(["openssl", *args, "-out", path])
    return path


def public_of(private, relative):
    write(relative, run(["openssl", "pkey", "-in", private, "-pubout"]))


def sign_output(private, content):
    """What `quillmar sign` prints for `content`: a `.sig` file's bytes, as text."""
    path = os.path.join(scratch, "message")
    with open(path, "wb") as file:
        file.write(content)
    return run([QUILLMAR, "sign", "-k", private, path]).decode()


def sign(private, content):
    """quillmar's signature text of `content`."""
    return sign_output(private, content).strip()


def halves(text):
    r, s = text.split(":")
    return r, s


# Keys: the four curves quillmar reads, a second key on each, and keys to refuse.
private = {}
run([QUILLMAR, "generate"], cwd=scratch)
private["P-256"] = os.path.join(scratch, "private.pem")
write("keys/p256.pem", read(os.path.join(scratch, "public.pem")))
write("keys/private-p256.pem", read(private["P-256"]))
for curve, (name, _, _) in CURVES.items():
    if curve != "P-256":
        private[curve] = openssl_private(f"{curve}.pem", "ecparam", "-name", name, "-genkey", "-noout")
        public_of(private[curve], f"keys/p{curve[2:]}.pem")
    other = openssl_private(f"other-{curve}.pem", "ecparam", "-name", name, "-genkey", "-noout")
    public_of(other, f"keys/other-p{curve[2:]}.pem")
write("keys/p256-crlf.pem", read(os.path.join(HERE, "keys/p256.pem")).replace(b"\n", b"\r\n"))
public_of(openssl_private("k1.pem", "ecparam", "-name", "secp256k1", "-genkey", "-noout"), "keys/secp256k1.pem")
public_of(openssl_private("rsa.pem", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"),
          "keys/rsa.pem")
public_of(openssl_private("ed25519.pem", "genpkey", "-algorithm", "ed25519"), "keys/ed25519.pem")
write("keys/empty.pem", b"")
write("keys/not-pem.pem", b"this is no key\n")

# Files that hold the P-256 key but are no key file by the receivers' one
# grammar (docs/receivers.md), and one that is: text around the block.
p256 = read(os.path.join(HERE, "keys/p256.pem"))
first, second = p256.split(b"\n")[1:3]
write("keys/p256-text.pem", b"The release key of example.org, made by quillmar generate:\n" + p256 +
      b"Check its fingerprint before you trust it.\n")
write("keys/p256-compressed.pem", run(["openssl", "pkey", "-in", private["P-256"], "-pubout",
                                       "-ec_conv_form", "compressed"]))
stray = openssl_private("stray.pem", "ecparam", "-name", "prime256v1", "-genkey", "-noout")
write("keys/private-then-public.pem", read(stray) + p256)
write("keys/parameters-then-public.pem", run(["openssl", "ecparam", "-name", "prime256v1"]) + p256)
write("keys/public-then-public.pem", p256 + read(os.path.join(HERE, "keys/other-p256.pem")))
write("keys/blank-line.pem", p256.replace(first + b"\n", first + b"\n\n"))
write("keys/bad-padding.pem", p256.replace(b"=\n", b"\n", 1))
write("keys/bad-padding-then-public.pem", read(os.path.join(HERE, "keys/bad-padding.pem")) +
      read(os.path.join(HERE, "keys/other-p256.pem")))
write("keys/stray-character.pem", p256.replace(first, first[:32] + b" " + first[32:]))
spki = bytearray(base64.b64decode(first + second))
spki[-1] ^= 1
off_curve = base64.b64encode(bytes(spki))
write("keys/point-off-curve.pem", b"\n".join([b"-----BEGIN PUBLIC KEY-----", off_curve[:64], off_curve[64:],
                                              b"-----END PUBLIC KEY-----", b""]))

# (name, file, expected code, message of the refusal when the key is given as
# bytes; from a file the message ends in ": PATH").
NOT_EC = "not an EC public key"
NO_PEM = "no PUBLIC KEY in PEM form"
ONE_BLOCK = "more than one PEM block: a key file holds one PUBLIC KEY alone"
STRICT = "the PUBLIC KEY block is not strict PEM (lines of base64, then its END line)"
KEYS = [
    ("P-224", "keys/p224.pem", "valid", None),
    ("P-256, made by quillmar generate", "keys/p256.pem", "valid", None),
    ("P-256 with CR LF line ends", "keys/p256-crlf.pem", "valid", None),
    ("P-384", "keys/p384.pem", "valid", None),
    ("P-521", "keys/p521.pem", "valid", None),
    ("secp256k1, not a NIST curve", "keys/secp256k1.pem", "key", "not on P-224, P-256, P-384 or P-521"),
    ("RSA", "keys/rsa.pem", "key", NOT_EC),
    ("Ed25519", "keys/ed25519.pem", "key", NOT_EC),
    ("the private key given as the public key", "keys/private-p256.pem", "key",
     "a private key (EC PRIVATE KEY) where a PUBLIC KEY is wanted: give the signer's public.pem"),
    ("an empty file", "keys/empty.pem", "key", NO_PEM),
    ("text that is no PEM", "keys/not-pem.pem", "key", NO_PEM),
    ("explanatory text before and after the block", "keys/p256-text.pem", "valid", None),
    ("a compressed point", "keys/p256-compressed.pem", "key",
     "a compressed point: export the key uncompressed (openssl pkey -pubin -in KEY -pubout -ec_conv_form "
     "uncompressed)"),
    ("a point off the curve", "keys/point-off-curve.pem", "key", "not a point on the key's curve"),
    ("another key's EC PRIVATE KEY before the PUBLIC KEY", "keys/private-then-public.pem", "key", ONE_BLOCK),
    ("EC PARAMETERS before the PUBLIC KEY", "keys/parameters-then-public.pem", "key", ONE_BLOCK),
    ("a second PUBLIC KEY after the first", "keys/public-then-public.pem", "key", ONE_BLOCK),
    ("a blank line inside the base64", "keys/blank-line.pem", "key", STRICT),
    ("a padding character missing", "keys/bad-padding.pem", "key", STRICT),
    ("a padding character missing, then a second PUBLIC KEY: the block is judged first",
     "keys/bad-padding-then-public.pem", "key", STRICT),
    ("a blank inside a line of base64", "keys/stray-character.pem", "key", STRICT),
    ("no such file", "keys/missing.pem", "key", None),
]

# Data: a file longer than one 64 KiB read, the same with one byte changed, and no bytes.
release = bytes(range(256)) * 274
changed = bytearray(release)
changed[40000] ^= 1
write("data/release.bin", release)
write("data/changed.bin", bytes(changed))
write("data/empty.bin", b"")


def short_signature(curve, size):
    for _ in range(3000):
        text = sign(private[curve], release)
        if any(len(half) < 2 * size for half in halves(text)):
            return text
    raise SystemExit(f"no signature with a short half on {curve} in 3000 tries")


signatures = []


def case(name, key, signature, data, expect):
    signatures.append({"name": name, "key": key, "signature": signature, "data": data, "expect": expect})


for curve, (_, size, order) in CURVES.items():
    key, other = f"keys/p{curve[2:]}.pem", f"keys/other-p{curve[2:]}.pem"
    text = sign(private[curve], release)
    r, s = halves(text)
    short = short_signature(curve, size)
    ri, si = int(r, 16), int(s, 16)
    low, high = sorted((si, order - si))
    for name, signature, data, on_key, expect in [
        ("made by quillmar", text, "release", key, "valid"),
        ("upper-case digits", text.upper(), "release", key, "valid"),
        ("extra 00 pairs in front of both halves", f"00{r}:0000{s}", "release", key, "valid"),
        ("a half shorter than the curve's size", short, "release", key, "valid"),
        ("a short half, padded and upper case", "00" + short.upper().replace(":", ":00"), "release", key, "valid"),
        ("s in the low half of the order", text_of(ri, low), "release", key, "valid"),
        ("s in the high half of the order (n - s)", text_of(ri, high), "release", key, "valid"),
        ("one byte of the data changed", text, "changed", key, "invalid"),
        ("signature from another key", text, "release", other, "invalid"),
        ("halves swapped", f"{s}:{r}", "release", key, "invalid"),
        ("r beyond the curve's order", "ff" * size + ":" + s, "release", key, "invalid"),
        ("s plus the order", text_of(ri, si + order), "release", key, "invalid"),
        ("r zero", f"00:{s}", "release", key, "invalid"),
        ("empty halves (zero)", ":", "release", key, "invalid"),
    ]:
        case(f"{curve}: {name}", on_key, signature, f"data/{data}.bin", expect)

p256 = sign(private["P-256"], release)
case("P-256: an empty file", "keys/p256.pem", sign(private["P-256"], b""), "data/empty.bin", "valid")
case("P-256: an empty file, signature of another file", "keys/p256.pem", p256, "data/empty.bin", "invalid")
# A service reads the text from a `.sig` file: the text and the one line end
# quillmar printed (CR LF where Windows wrote the file). Any other line end or
# blank around the text is no signature text.
case("P-256: a .sig file's bytes, as quillmar sign wrote them", "keys/p256.pem",
     sign_output(private["P-256"], release), "data/release.bin", "valid")
case("P-256: a line feed after the text", "keys/p256.pem", p256 + "\n", "data/release.bin", "valid")
case("P-256: CR LF after the text (a .sig file from Windows)", "keys/p256.pem", p256 + "\r\n", "data/release.bin",
     "valid")
for name, signature in [
    ("no colon", p256.replace(":", "")),
    ("two colons", p256 + ":01"),
    ("odd number of digits", "0" + p256),
    ("0x prefix", "0x" + p256),
    ("two line feeds after the text", p256 + "\n\n"),
    ("CR LF twice after the text", p256 + "\r\n\r\n"),
    ("a lone CR after the text", p256 + "\r"),
    ("LF CR after the text", p256 + "\n\r"),
    ("CR CR LF after the text", p256 + "\r\r\n"),
    ("a blank before the line end", p256 + " \n"),
    ("a tab before the line end", p256 + "\t\r\n"),
    ("a blank after the line end", p256 + "\n "),
    ("a blank after the text", p256 + " "),
    ("a line feed before the text", "\n" + p256),
    ("a line feed after the colon", p256.replace(":", ":\n")),
    ("a line feed alone", "\n"),
    ("a Unicode line separator after the text", p256 + "\u2028"),
    ("blank after the colon", p256.replace(":", ": ")),
    ("blank in front", " " + p256),
    ("empty text", ""),
    ("letters beyond f", "zz" + p256),
    ("full-width digits", "\uff10\uff11" + p256),
    ("a digit with a combining mark", "0\u0301" + p256),
]:
    case(f"malformed: {name}", "keys/p256.pem", signature, "data/release.bin", "malformed")

digest = hashlib.sha256(release).digest()
digests = []
for name, key, signature, value, expect in [
    ("P-256: the digest of the signed data", "keys/p256.pem", p256, digest, "valid"),
    ("P-256: the digest with its last byte changed", "keys/p256.pem", p256, digest[:31] + bytes([digest[31] ^ 1]),
     "invalid"),
    ("P-224: only the leftmost 224 bits are signed", "keys/p224.pem", sign(private["P-224"], release),
     digest[:28] + bytes(b ^ 0xFF for b in digest[28:]), "valid"),
    ("P-224: a change in the leftmost 224 bits", "keys/p224.pem", sign(private["P-224"], release),
     bytes([digest[0] ^ 1]) + digest[1:], "invalid"),
    ("P-521: the digest of the signed data", "keys/p521.pem", sign(private["P-521"], release), digest, "valid"),
    ("31 bytes", "keys/p256.pem", p256, digest[:31], "argument"),
    ("33 bytes", "keys/p256.pem", p256, digest + b"\0", "argument"),
    ("no bytes", "keys/p256.pem", p256, b"", "argument"),
    ("a line feed after the text", "keys/p256.pem", p256 + "\n", digest, "valid"),
    ("malformed text, right digest", "keys/p256.pem", p256 + "\n\n", digest, "malformed"),
]:
    digests.append({"name": name, "key": key, "signature": signature, "digest": value.hex(), "expect": expect})


# Switches, each judged twice: by the signature check alone ("check") and by
# acceptance with a state file at a fixed clock ("accept").
def switch_signature(curve, value, timestamp):
    return sign(private[curve], f"{value}{timestamp}".encode("ascii"))


false_t = switch_signature("P-256", "false", T)
switches = []


def switch(name, value, timestamp, check, accept, *, signature=None, key="keys/p256.pem", kind="text", now=T + 10,
           state=None, message=None, javascript=None, **options):
    row = {"name": name, "key": key, "signature": false_t if signature is None else signature, "value": value,
           "timestamp": str(timestamp), "timestamp_type": kind, "now": now, "state": state}
    row.update(options)
    row.update({"check": check, "accept": accept})
    if message is not None:
        row["message"] = message
    if javascript is not None:
        row["javascript"] = javascript
    switches.append(row)


NOT_NEWER = "not newer than the last accepted switch ({})"
for kind in ("text", "integer"):
    switch(f"fresh, no state yet, time stamp as {kind}", "false", T, "valid", "valid", kind=kind)
    switch(f"replayed, time stamp as {kind}", "false", T, "valid", "replayed", kind=kind, state=f"{T}\n",
           message=NOT_NEWER.format(T))
    switch(f"time stamp changed, as {kind}", "false", T + 1, "invalid", "invalid", kind=kind,
           message="invalid signature")
switch("newer than the last accepted", "false", T, "valid", "valid", state=f"{T - 1}\n")
switch("older than the last accepted", "false", T, "valid", "replayed", state=f"{T + 5}\n",
       message=NOT_NEWER.format(T + 5))
switch("exactly the maximum age old", "false", T, "valid", "valid", now=T + 300)
switch("a second older than the maximum age", "false", T, "valid", "stale", now=T + 301, message="too old")
switch("an hour old, two hours allowed", "false", T, "valid", "valid", now=T + 3600, max_age=7200)
switch("maximum age 0, signed this second", "false", T, "valid", "valid", now=T, max_age=0)
switch("maximum age 0, a second old", "false", T, "valid", "stale", now=T + 1, max_age=0, message="too old")
switch("an hour old, first switch", "false", T, "valid", "stale", now=T + 3600, message="too old")
switch("an hour old, after an older switch", "false", T, "valid", "stale", now=T + 3600, state=f"{T - 7200}\n",
       message="too old")
switch("an hour old and replayed", "false", T, "valid", "replayed", now=T + 3600, state=f"{T}\n",
       message=NOT_NEWER.format(T))
switch("exactly the clock allowance ahead", "false", T, "valid", "valid", now=T - 300)
switch("a second beyond the clock allowance", "false", T, "valid", "future", now=T - 301,
       message="too far in the future")
switch("an hour ahead, an hour's allowance", "false", T, "valid", "valid", now=T - 3600, clock_allowance=3600)
switch("clock allowance 0, signed this second", "false", T, "valid", "valid", now=T, clock_allowance=0)
switch("clock allowance 0, a second ahead", "false", T, "valid", "future", now=T - 1, clock_allowance=0,
       message="too far in the future")
switch("ahead, after an older switch", "false", T, "valid", "future", now=T - 301, state=f"{T - 1000}\n",
       message="too far in the future")
switch("ahead and replayed", "false", T, "valid", "future", now=T - 301, state=f"{T}\n",
       message="too far in the future")
switch("a negative maximum age", "false", T, "valid", "argument", max_age=-1)
switch("a negative clock allowance", "false", T, "valid", "argument", clock_allowance=-1)
switch("a broken state file", "false", T, "valid", "state", state="yesterday\n")
switch("invalid signature, broken state file", "true", T, "invalid", "invalid", state="yesterday\n",
       message="invalid signature")
switch("value changed", "true", T, "invalid", "invalid", message="invalid signature")
switch("signature from another key", "false", T, "invalid", "invalid", key="keys/other-p256.pem",
       message="invalid signature")
for name, value in [("upper case", "False"), ("empty", ""), ("a blank after it", "false "), ("a digit", "0")]:
    switch(f"value: {name}", value, T, "malformed", "malformed", message="value must be true or false")
switch("value and signature text both bad", "False", T, "malformed", "malformed", signature="zz",
       message="value must be true or false")
for name, timestamp in [("leading zero", f"0{T}"), ("empty", ""), ("plus sign", f"+{T}"), ("minus sign", f"-{T}"),
                        ("blank in front", f" {T}"), ("line feed after", f"{T}\n"), ("zero", "0"),
                        ("nineteen digits", "1000000000000000000"), ("exponent", "1.79752565e9"),
                        ("a fraction of zero", f"{T}.0"),
                        ("full-width digits", "\uff11\uff17\uff19\uff17"),
                        ("Arabic-Indic digits", "\u0661\u0667\u0669\u0667")]:
    switch(f"time stamp text: {name}", "false", timestamp, "malformed", "malformed", message="malformed time stamp")
for name, timestamp in [("zero", 0), ("negative", -T), ("10^18", 10**18), ("-1", -1)]:
    switch(f"time stamp integer: {name}", "false", timestamp, "malformed", "malformed", kind="integer",
           message="malformed time stamp")
# A float is no time stamp, even one that holds a whole number; JavaScript
# cannot tell such a number from the integer, so there it is the integer.
for name, timestamp in [("a fraction of zero", f"{T}.0"), ("an exponent", "1.79752565e9")]:
    switch(f"time stamp float: {name}", "false", timestamp, "malformed", "malformed", kind="float",
           message="malformed time stamp", javascript={"check": "valid", "accept": "valid"})
switch("time stamp float: a half", "false", f"{T}.5", "malformed", "malformed", kind="float",
       message="malformed time stamp")
switch("time stamp and signature text both bad", "false", f"0{T}", "malformed", "malformed", signature="zz",
       message="malformed time stamp")
# A signature text read from a file keeps its one line end.
switch("signature text: a line feed after it", "false", T, "valid", "valid", signature=false_t + "\n")
switch("signature text: CR LF after it", "false", T, "valid", "valid", signature=false_t + "\r\n")
for name, signature in [("two line feeds after it", false_t + "\n\n"), ("a lone CR after it", false_t + "\r"),
                        ("a blank before the line end", false_t + " \n"), ("a line feed before it", "\n" + false_t)]:
    switch(f"malformed signature text: {name}", "false", T, "malformed", "malformed", signature=signature,
           message="malformed signature text")
largest = 10**18 - 1
for kind in ("text", "integer"):
    switch(f"the largest time stamp, as {kind}", "true", largest, "valid", "future", kind=kind,
           signature=switch_signature("P-256", "true", largest), message="too far in the future")
    switch(f"time stamp 1, as {kind}", "true", 1, "valid", "stale", kind=kind,
           signature=switch_signature("P-256", "true", 1), message="too old")
for curve in ("P-224", "P-384", "P-521"):
    switch(f"{curve}: fresh", "true", T, "valid", "valid", key=f"keys/p{curve[2:]}.pem",
           signature=switch_signature(curve, "true", T))
    switch(f"{curve}: value changed", "false", T, "invalid", "invalid", key=f"keys/p{curve[2:]}.pem",
           signature=switch_signature(curve, "true", T), message="invalid signature")


def dump(relative, about, cases):
    """One case a line, so that a change shows as the cases it touches."""
    rows = ",\n".join("  " + json.dumps(row, ensure_ascii=True) for row in cases)
    about = ",\n".join("  " + json.dumps(line) for line in about)
    write(relative, f'{{\n "about": [\n{about}\n ],\n "cases": [\n{rows}\n ]\n}}\n'.encode("ascii"))


dump("keys.json", ["Public key files: valid, or refused with the code key (see README.md)."],
     [{"name": n, "key": k, "expect": e, **({"message": m} if m else {})} for n, k, e, m in KEYS])
dump("signatures.json", ["Signature texts against data files (see README.md)."], signatures)
dump("digests.json", ["Signature texts against SHA-256 digests, in hexadecimal (see README.md)."], digests)
dump("switches.json", [f"Switches signed at time stamp {T} unless named otherwise (see README.md)."], switches)
shutil.rmtree(scratch)
