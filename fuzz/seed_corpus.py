#!/usr/bin/env python3
# SPDX-License-Identifier: ISC
"""Writes the seed corpora under fuzz/corpus/: the key fixtures of the tests,
the hand-built DER and texts of the reader tests, keys on every curve made by
openssl, Wycheproof signatures as texts, and the argument vectors of the
end-to-end tests. Files are named by their SHA-1, so re-running
adds only what is new, but also a fresh set of openssl keys: remove those
unless new keys are wanted."""
import base64
import hashlib
import json
import pathlib
import subprocess
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
KEYS = ROOT / "tests" / "data" / "keys"
OUT = ROOT / "fuzz" / "corpus"


def put(target, data):
    if isinstance(data, str):
        data = data.encode("latin-1" if all(ord(c) < 256 for c in data) else "utf-8")
    folder = OUT / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / hashlib.sha1(data).hexdigest()).write_bytes(data)


def pem_body(text):
    lines = text.strip().splitlines()
    return base64.b64decode("".join(lines[1:-1]))


# DER building blocks, as in tests/keys/der_builder.h.
def h(spaced):
    return bytes.fromhex(spaced.replace(" ", ""))


def tlv(tag, content):
    n = len(content)
    if n < 0x80:
        head = bytes([tag, n])
    elif n < 0x100:
        head = bytes([tag, 0x81, n])
    else:
        head = bytes([tag, 0x82, n >> 8, n & 0xFF])
    return head + content


def seq(*fields):
    return tlv(0x30, b"".join(fields))


def integer(spaced):
    return tlv(0x02, h(spaced))


def octets(content):
    return tlv(0x04, content)


def oid(spaced):
    return tlv(0x06, h(spaced))


def bits(content):
    return tlv(0x03, b"\x00" + content)


OID_EC = "2A 86 48 CE 3D 02 01"
OID_P256 = "2A 86 48 CE 3D 03 01 07"
OID_P384 = "2B 81 04 00 22"
OID_RSA = "2A 86 48 86 F7 0D 01 01 01"
OID_DSA = "2A 86 48 CE 38 04 01"
OID_ED25519 = "2B 65 70"
OID_X25519 = "2B 65 6E"
D = h("389CF80277D3597A69F7E83FA929B4AA6F025A43F0C354032EB26E94CDD9D2BD")
QX = h("6C8938221D9DD37BA1CB0964A984982DB1F1C7D34834ADA1E5350C07F8ADD431")
QY = h("91E8B45C75E3827CC446BB88EACB0FA359F17F43B84B48F10FBA05E12742E36E")
N = h("FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551")
GX = h("6B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296")
GY = h("4FE342E2FE1A7F9B8EE7EB4A7C0F9E162BCE33576B315ECECBB6406837BF51F5")
P256_PRIME = h("FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF")
POINT = b"\x04" + QX + QY
NULL = h("05 00")


def curve_field(o=OID_P256):
    return tlv(0xA0, oid(o))


def point_field(x=QX, y=QY):
    return tlv(0xA1, bits(b"\x04" + x + y))


def ec_key(d, version=integer("01"), curve=None, point=None):
    curve = curve_field() if curve is None else curve
    point = point_field() if point is None else point
    return seq(version, octets(d), curve, point)


def spki(algorithm, parameters, key):
    identifier = seq(oid(algorithm), parameters) if parameters is not None else seq(oid(algorithm))
    return seq(identifier, bits(key))


def openssl_keys():
    """SEC 1 and SubjectPublicKeyInfo DER on each curve, made by openssl."""
    pairs = []
    with tempfile.TemporaryDirectory() as tmp:
        for curve in ("secp224r1", "prime256v1", "secp384r1", "secp521r1"):
            key = pathlib.Path(tmp) / (curve + ".der")
            pub = pathlib.Path(tmp) / (curve + ".pub")
            subprocess.run(["openssl", "ecparam", "-name", curve, "-genkey", "-noout", "-outform", "DER",
                            "-out", key], check=True)
            subprocess.run(["openssl", "ec", "-inform", "DER", "-in", key, "-pubout", "-outform", "DER",
                            "-out", pub], check=True, stderr=subprocess.DEVNULL)
            pairs.append((key.read_bytes(), pub.read_bytes()))
    return pairs


def seed_keys():
    fixtures = {p.name: p.read_text() for p in sorted(KEYS.glob("*.pem"))}
    for name, text in fixtures.items():
        put("pem", text)
        put("pem", text.replace("\n", "\r\n"))
        der = pem_body(text)
        put("sec1", der)
        put("spki", der)
    private = fixtures["p256_private.pem"]
    body = base64.b64encode(pem_body(private)).decode()
    put("pem", "a comment\n\n" + private + "trailer")
    put("pem", "-----BEGIN EC PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: X\n\n" + body +
        "\n-----END EC PRIVATE KEY-----\n")
    put("pem", "-----BEGIN EC PRIVATE KEY-----\n" + "\n".join(body[i:i + 20] for i in range(0, len(body), 20)) +
        "\n-----END EC PRIVATE KEY-----\n")
    put("pem", "-----BEGIN A-----\n a G\tVs\nbG 8=\t\n-----END A-----\n")
    put("pem", "-----BEGIN A-----\naGVsbG8=\n-----END B-----\n" + fixtures["p256_public.pem"])
    put("pem", "-----BEGIN A-----\n-----BEGIN B-----\nd29ybGQ=\n-----END B-----\n")
    put("pem", "-----BEGIN -----\naGVsbG8=\n-----END -----\n")
    put("pem", "\xEF\xBB\xBF" + fixtures["p256_public.pem"])
    put("pem", fixtures["p256_public.pem"] + private)
    # Many BEGIN lines, each a candidate running to the end of the file: once a
    # pass over the file per line (fixed; these must stay fast).
    begins = "-----BEGIN EC PRIVATE KEY-----\n" * 8192
    put("pem", begins)
    put("pem", begins + "-----END EC PRIVATE KEY-----\n")

    for key, pub in openssl_keys():
        put("sec1", key)
        put("spki", pub)
        put("pem", "-----BEGIN EC PRIVATE KEY-----\n" + base64.encodebytes(key).decode() +
            "-----END EC PRIVATE KEY-----\n")

    sec1 = [
        ec_key(D), ec_key(D) + b"\x00",
        seq(integer("01"), octets(D), curve_field(), point_field(), integer("05")),
        seq(integer("01"), octets(D), curve_field()),
        ec_key(D, point=point_field(GX, GY)), ec_key(b"\x00" + D), ec_key(h("01")),
        ec_key(N[:-1] + b"\x50"), ec_key(D, integer("00")), ec_key(D, integer("FF")),
        ec_key(D, integer("01 00 00 00 00 00 00 00 00")),
        seq(integer("01"), octets(D), point_field()),
        ec_key(D, curve=curve_field("2B 81 04 00 0A")), ec_key(b"\xFF" * 32), ec_key(N),
        ec_key(bytes(32)), ec_key(b""), ec_key(b"\x01" + D), b"",
        ec_key(D, curve=tlv(0xA0, NULL)), ec_key(D, point=tlv(0xA1, h("03 02 01 01"))),
        ec_key(D, curve=curve_field(OID_P384)),
    ]
    for der in sec1:
        put("sec1", der)

    ed25519 = h("92 77 17 DC 35 EF 1D 4F 56 7E 3C 35 E1 49 FB C0 06 7A AD 07 6B 19 51 AC 04 CF FF 29 2D 60 5C D9")
    modulus, exponent = integer("00 C2 1F 64 11 55 40 42 5C"), integer("01 00 01")
    dsa_parameters = seq(integer("17"), integer("0B"), integer("02"))
    off_curve = POINT[:-1] + bytes([POINT[-1] ^ 1])
    spkis = [
        b"", seq(seq(oid(OID_EC), oid(OID_P256))), spki(OID_EC, oid(OID_P256), POINT) + b"\x00",
        seq(seq(oid(OID_EC), oid(OID_P256), NULL), bits(POINT), integer("01")),
        spki("2A 03", None, POINT), spki(OID_EC, None, POINT), spki(OID_EC, NULL, POINT),
        spki(OID_EC, seq(integer("01")), POINT), spki(OID_EC, oid("2B 81 04 00 0A"), POINT),
        spki(OID_EC, oid(OID_P256), b"\x02" + QX), spki(OID_EC, oid(OID_P256), h("00")),
        spki(OID_EC, oid(OID_P256), off_curve), spki(OID_EC, oid(OID_P256), b"\x04" + P256_PRIME + QY),
        spki(OID_EC, oid(OID_P256), POINT[:-1]), spki(OID_EC, oid(OID_P384), POINT),
        spki(OID_RSA, NULL, seq(modulus, exponent)), spki(OID_RSA, None, seq(modulus, exponent)),
        spki(OID_RSA, h("05 01 00"), h("02 01 01")), spki(OID_RSA, NULL, modulus), spki(OID_RSA, NULL, b""),
        spki(OID_RSA, NULL, seq()), spki(OID_RSA, NULL, seq(integer("00 7F"), exponent)),
        spki(OID_RSA, NULL, seq(modulus)),
        spki(OID_RSA, NULL, seq(modulus, integer("01 00 00 00 00 00 00 00 01"))),
        spki(OID_RSA, NULL, seq(integer("00"), integer("00"))),
        spki(OID_RSA, NULL, seq(integer("80 01"), exponent)), spki(OID_RSA, NULL, seq(modulus, integer("FD"))),
        spki(OID_DSA, dsa_parameters, integer("05")), spki(OID_DSA, None, h("04 01 05")),
        spki(OID_DSA, None, integer("05")), spki(OID_DSA, seq(integer("17"), integer("0B")), integer("05")),
        spki(OID_DSA, dsa_parameters, integer("00")),
        spki(OID_ED25519, None, ed25519), spki(OID_ED25519, NULL, ed25519), spki(OID_ED25519, None, b"\x01" * 31),
        spki(OID_X25519, None, ed25519), spki(OID_X25519, NULL, ed25519), spki(OID_X25519, None, b"\x01" * 33),
    ]
    for der in spkis:
        put("spki", der)


def seed_signature_texts():
    for text in [":", "01:ff", "ABCDEF:abcdef", "aBcD:", "00000001:0000", "", "0102", "01:02:03", "::",
                 "zz:zz:", "abc:01", "01:abc", "0x12:01", "01\n:01", "01:01\n", "zz1:01", "123z:01",
                 "abc:zz", "01:zz", " 01:02", "\t:", "0g:", "~~:", "\xC3\xA9:", "f" * 64 + ":" + "f" * 64]:
        put("signature_text", text)
    for name in ("ecdsa_secp256r1_sha256_p1363_test.json", "ecdsa_secp224r1_sha256_p1363_test.json"):
        data = json.loads((ROOT / "tests" / "data" / "wycheproof" / name).read_text())
        tests = [t for group in data["testGroups"] for t in group["tests"]]
        for t in tests[:: max(1, len(tests) // 40)]:
            sig = t["sig"]
            half = len(sig) // 2
            put("signature_text", sig[:half] + ":" + sig[half:])


def seed_shell():
    # The first byte picks the environment (bit 0: zsh completion); NUL separates arguments.
    vectors = [
        [], ["-h"], ["--help"], ["-v"], ["-h", "-v"], ["--version"], ["help"], ["h", "sign"], ["help", "verify"],
        ["help", "nothing"], ["Sign"], ["-"], ["--"], [""], ["", ""], ["help", "", "sign"],
        ["generate"], ["g", "extra"], ["sign", "data.txt"], ["s", "-k", "private.pem", "data.txt"],
        ["sign", "--key=private.pem", "data.txt"], ["sign", "-k=", "data.txt"], ["sign", "data.txt", "-k", "x"],
        ["sign", "-k", "-h", "data.txt"], ["sign", "-k"], ["sign", "--key", "a.pem", "-k", "b.pem"],
        ["sign", "-k", "public.pem", "data.txt"], ["sign", "-k", "folder", "data.txt"], ["sign", "folder"],
        ["sign", "empty"], ["sign", "missing"], ["sign", "--", "-odd-name"], ["sign", "--version"],
        ["sign-switcher"], ["ss", "-k", "private.pem"], ["ss", "true"], ["sign-switcher", "false"],
        ["verify", "data.txt"], ["verify", "-h"], ["verify", "-x", "-h"], ["verify", "-ks", "x"],
        ["verify", "data.txt", "-s", "01:02"], ["verify", "-s", "01:02", "data.txt"],
        ["v", "-s", ":", "data.txt"], ["verify", "-s", "", "data.txt"], ["verify", "-s", "0x12:01", "data.txt"],
        ["verify", "-k", "rsa.pem", "-s", "01:02", "data.txt"], ["verify", "-k", "private.pem", "-s", "1:2", "data.txt"],
        ["verify", "--signature=ab:cd", "--key=public.pem", "folder"], ["-h=false"], ["-h=yes"], ["---x"], ["-=x"],
        ["--generate-bash-completion"], ["sign", "--generate-bash-completion"],
        ["verify", "--generate-bash-completion"], ["--generate-bash-completion", "sign"],
        ["-x", "--generate-bash-completion"], ["\xff\xfe"], ["-h=\xff\xc3"], ["sign", "-\xc3=\xff"],
    ]
    for environment in (b"\x00", b"\x01"):
        for args in vectors:
            put("shell", environment + b"\x00".join(a.encode("latin-1") for a in ["quillmar"] + args))
    put("shell", b"\x00")
    put("shell", b"\x00C:\\bin\\quillmar.exe\x00-h")
    put("shell", b"\x00\\\\\\")


def seed_uris():
    uris = [
        "pkcs11:", "pkcs11:token=signing;object=release;type=private",
        "pkcs11:model=SoftHSM%20v2;manufacturer=SoftHSM%20project;serial=5e1f3c9a;token=t;id=%01;object=k;type=private",
        "pkcs11:id=%01%02%ff?module-path=/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so&pin-value=123456",
        "pkcs11:slot-id=4?module-name=softhsm2&pin-source=file:/run/secrets/pin",
        "pkcs11:object=a?pin-source=file:///tmp/pin", "pkcs11:object=a?pin-source=file://localhost/tmp/pin",
        "pkcs11:object=%4", "pkcs11:object=%zz", "pkcs11:object=a;object=b", "pkcs11:bogus=1",
        "pkcs11:token", "pkcs11:;", "pkcs11:slot-id=-1", "pkcs11:slot-id=99999999999999999999999",
        "pkcs11:type=cert", "pkcs11:type=other", "pkcs11:?pin-value=%", "pkcs11:?token=a",
        "pkcs11:object=a%3Bb%3Fc%26d?module-path=C:%5Cp11.dll", "pkcs11:object=Ã©",
        "pkcs11:object=a?pin-source=https://host/pin", "pkcs11:a=b=c", "file.pem",
    ]
    for uri in uris:
        put("uri", uri)


seed_keys()
seed_signature_texts()
seed_uris()
seed_shell()
