# SPDX-License-Identifier: ISC
"""Public keys on the four NIST curves that quillmar signs with.

A key file is read by the grammar every quillmar receiver shares (see
docs/receivers.md): one PEM `PUBLIC KEY` block in strict base64, explanatory
text around it but no other block, and inside it a SubjectPublicKeyInfo for an
uncompressed point on P-224, P-256, P-384 or P-521. The PEM and the DER are
read here rather than by `cryptography`'s lenient loader, so that this package
takes exactly the files the other receivers take."""

import base64
import binascii
import os
import re
from typing import Optional, Tuple, Union

from cryptography.hazmat.primitives.asymmetric import ec

from .errors import ReceiverError

CURVES = {"secp224r1": "P-224", "secp256r1": "P-256", "secp384r1": "P-384", "secp521r1": "P-521"}

BEGIN = b"-----BEGIN PUBLIC KEY-----"
END = b"-----END PUBLIC KEY-----"
PRIVATE_KEY_LINE = re.compile(rb"-----BEGIN ((?:[A-Z0-9]+ )*PRIVATE KEY)-----")
BASE64_LINE = re.compile(rb"[A-Za-z0-9+/=]+")
ID_EC_PUBLIC_KEY = bytes.fromhex("2a8648ce3d0201")
# Content octets of each curve's OBJECT IDENTIFIER: (curve, name, coordinate size in bytes).
NAMED_CURVES = {
    bytes.fromhex("2b81040021"): (ec.SECP224R1(), "P-224", 28),
    bytes.fromhex("2a8648ce3d030107"): (ec.SECP256R1(), "P-256", 32),
    bytes.fromhex("2b81040022"): (ec.SECP384R1(), "P-384", 48),
    bytes.fromhex("2b81040023"): (ec.SECP521R1(), "P-521", 66),
}

NO_PEM = "no PUBLIC KEY in PEM form"
OTHER_BLOCK = "more than one PEM block: a key file holds one PUBLIC KEY alone"
BAD_BLOCK = "the PUBLIC KEY block is not strict PEM (lines of base64, then its END line)"
NOT_EC = "not an EC public key"
NOT_ON_CURVES = "not on P-224, P-256, P-384 or P-521"
NOT_A_POINT = "not a point on the key's curve"
# No decompression anywhere: the C library's nettle cannot, and no receiver
# does curve arithmetic of its own.
COMPRESSED = ("a compressed point: export the key uncompressed "
              "(openssl pkey -pubin -in KEY -pubout -ec_conv_form uncompressed)")


class PublicKey:
    """A signer's public key; `curve` is "P-224", "P-256", "P-384" or "P-521"."""

    __slots__ = ("curve", "_key")

    def __init__(self, key: ec.EllipticCurvePublicKey, curve: str) -> None:
        self._key = key
        self.curve = curve

    def __repr__(self) -> str:
        return f"PublicKey({self.curve})"


class _Refused(Exception):
    pass


def _is_marker(line: bytes) -> bool:
    return b"-----BEGIN" in line or b"-----END" in line


def _block(pem: bytes) -> bytes:
    """The DER of the file's one PUBLIC KEY block."""
    # A line ends at a line feed; a carriage return before it is part of the line end.
    lines = [line[:-1] if line.endswith(b"\r") else line for line in pem.split(b"\n")]
    if BEGIN not in lines:
        # A private key is the likeliest mistake: name it, and what is wanted.
        for line in lines:
            private = PRIVATE_KEY_LINE.fullmatch(line)
            if private is not None:
                raise _Refused(f"a private key ({private.group(1).decode('ascii')}) where a PUBLIC KEY is wanted: "
                               "give the signer's public.pem")
        raise _Refused(NO_PEM)
    begin = lines.index(BEGIN)
    if any(_is_marker(line) for line in lines[:begin]):
        raise _Refused(OTHER_BLOCK)
    end = next((at for at in range(begin + 1, len(lines)) if _is_marker(lines[at])), None)
    if end is None or lines[end] != END or not all(BASE64_LINE.fullmatch(line) for line in lines[begin + 1:end]):
        raise _Refused(BAD_BLOCK)
    text = b"".join(lines[begin + 1:end])
    try:
        der = base64.b64decode(text, validate=True)
    except binascii.Error:
        raise _Refused(BAD_BLOCK) from None
    # Strict: the padding where it belongs and no bits beyond the last byte,
    # which only a second encoding of the bytes shows.
    if base64.b64encode(der) != text:
        raise _Refused(BAD_BLOCK)
    if any(_is_marker(line) for line in lines[end + 1:]):
        raise _Refused(OTHER_BLOCK)
    return der


def _element(der: bytes) -> Tuple[int, bytes, bytes]:
    """(tag, content, rest) of the DER element at the front; definite, minimal lengths only."""
    if len(der) < 2 or der[0] & 0x1F == 0x1F:
        raise _Refused(NOT_EC)
    tag, length, at = der[0], der[1], 2
    if length == 0x80:
        raise _Refused(NOT_EC)
    if length > 0x80:
        count = length - 0x80
        if count > 4 or len(der) < 2 + count or der[2] == 0:
            raise _Refused(NOT_EC)
        length, at = int.from_bytes(der[2:2 + count], "big"), 2 + count
        if length < 0x80:
            raise _Refused(NOT_EC)
    if len(der) - at < length:
        raise _Refused(NOT_EC)
    return tag, der[at:at + length], der[at + length:]


def _expect(tag: int, der: bytes) -> Tuple[bytes, bytes]:
    found, content, rest = _element(der)
    if found != tag:
        raise _Refused(NOT_EC)
    return content, rest


def _key(der: bytes) -> PublicKey:
    """SubjectPublicKeyInfo { AlgorithmIdentifier { id-ecPublicKey, namedCurve },
    BIT STRING { 0 unused bits, 04 X Y } }, with nothing after it."""
    info, rest = _expect(0x30, der)
    algorithm, info = _expect(0x30, info)
    bits, info = _expect(0x03, info)
    oid, algorithm = _expect(0x06, algorithm)
    parameters: Optional[Tuple[int, bytes]] = None
    if algorithm:
        tag, content, algorithm = _element(algorithm)
        parameters = (tag, content)
    if rest or info or algorithm or oid != ID_EC_PUBLIC_KEY:
        raise _Refused(NOT_EC)
    if parameters is None or parameters[0] != 0x06 or parameters[1] not in NAMED_CURVES:
        raise _Refused(NOT_ON_CURVES)
    curve, name, size = NAMED_CURVES[parameters[1]]
    if bits[:1] != b"\0":
        raise _Refused(NOT_A_POINT)
    point = bits[1:]
    if len(point) == 1 + size and point[0] in (2, 3):
        raise _Refused(COMPRESSED)
    if len(point) != 1 + 2 * size or point[0] != 4:
        raise _Refused(NOT_A_POINT)
    try:
        return PublicKey(ec.EllipticCurvePublicKey.from_encoded_point(curve, point), name)
    except ValueError:
        raise _Refused(NOT_A_POINT) from None


def load_public_key(pem: Union[bytes, str], *, _name: str = "") -> PublicKey:
    """The key of a key file's bytes; ReceiverError "key" for anything else."""
    where = f": {_name}" if _name else ""
    if isinstance(pem, str):
        pem = pem.encode("ascii", "replace")
    if not isinstance(pem, (bytes, bytearray, memoryview)):
        raise ReceiverError("key", f"a key is PEM bytes, not {type(pem).__name__}")
    try:
        return _key(_block(bytes(pem)))
    except _Refused as refused:
        raise ReceiverError("key", f"{refused}{where}") from None


def load_public_key_file(path: "Union[str, os.PathLike[str]]") -> PublicKey:
    """The key in the PEM file at `path`."""
    try:
        with open(path, "rb") as file:
            pem = file.read()
    except (OSError, TypeError, ValueError) as error:
        raise ReceiverError("key", str(error)) from None
    return load_public_key(pem, _name=os.fspath(path))
