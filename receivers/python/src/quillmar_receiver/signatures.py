# SPDX-License-Identifier: ISC
"""Checks an `r:s` signature text against data, a stream, a file or a SHA-256 digest."""

import hashlib
import os
import re
from typing import BinaryIO, Union

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec, utils

from .errors import ReceiverError, Rejected
from .keys import PublicKey

# Two runs of hexadecimal digit pairs, either case, joined by one colon; a run
# may be empty (it stands for zero, which no valid signature holds). One line
# end (LF or CR LF) may follow, as a `.sig` file holds the text.
SIGNATURE_TEXT = re.compile(r"((?:[0-9A-Fa-f]{2})*):((?:[0-9A-Fa-f]{2})*)(?:\r?\n)?")
CHUNK = 65536

Bytes = Union[bytes, bytearray, memoryview]


def signature_der(signature_text: str) -> bytes:
    """The DER form that `cryptography` verifies, from the `r:s` text."""
    match = SIGNATURE_TEXT.fullmatch(signature_text) if isinstance(signature_text, str) else None
    if match is None:
        raise Rejected("malformed", "malformed signature text")
    r, s = (int(half or "0", 16) for half in match.groups())
    return utils.encode_dss_signature(r, s)


def _public(key: PublicKey) -> ec.EllipticCurvePublicKey:
    if not isinstance(key, PublicKey):
        raise ReceiverError("argument", f"not a key from load_public_key: {type(key).__name__}")
    return key._key  # pylint: disable=protected-access


def _checked(key: PublicKey, signature_text: str) -> None:
    """Refuses a wrong key or a malformed text before any data is read."""
    _public(key)
    signature_der(signature_text)


def verify_digest(key: PublicKey, signature_text: str, digest32: Bytes) -> None:
    """Returns when the text is a valid signature of the SHA-256 digest; raises Rejected otherwise."""
    public = _public(key)
    if not isinstance(digest32, (bytes, bytearray, memoryview)) or len(digest32) != 32:
        raise ReceiverError("argument", "a SHA-256 digest is 32 bytes")
    der = signature_der(signature_text)
    # P-224 signs the leftmost 224 bits of the SHA-256 digest; the library
    # truncates the same way.
    try:
        public.verify(der, bytes(digest32), ec.ECDSA(utils.Prehashed(hashes.SHA256())))
    except InvalidSignature:
        raise Rejected("invalid", "invalid signature") from None


def verify_bytes(key: PublicKey, signature_text: str, data: Bytes) -> None:
    _checked(key, signature_text)
    if not isinstance(data, (bytes, bytearray, memoryview)):
        raise ReceiverError("argument", f"data must be bytes, not {type(data).__name__}: "
                                        "encode the text, or read the file in binary mode")
    verify_digest(key, signature_text, hashlib.sha256(data).digest())


def _stream_digest(stream: BinaryIO) -> bytes:
    digest = hashlib.sha256()
    while True:
        try:
            chunk = stream.read(CHUNK)
        except OSError as error:
            raise ReceiverError("io", str(error)) from None
        except (AttributeError, TypeError, ValueError) as error:
            raise ReceiverError("argument", f"not a readable binary stream: {error}") from None
        if not chunk:
            return digest.digest()
        if not isinstance(chunk, (bytes, bytearray, memoryview)):
            raise ReceiverError("argument", "the stream gives text, not bytes: open it in binary mode")
        digest.update(chunk)


def verify_stream(key: PublicKey, signature_text: str, stream: BinaryIO) -> None:
    """Reads the binary stream to its end, in constant memory, and checks the signature of its bytes."""
    _checked(key, signature_text)
    verify_digest(key, signature_text, _stream_digest(stream))


def verify_file(key: PublicKey, signature_text: str, path: "Union[str, os.PathLike[str]]") -> None:
    _checked(key, signature_text)
    try:
        file = open(path, "rb")  # pylint: disable=consider-using-with
    except OSError as error:
        raise ReceiverError("io", str(error)) from None
    except (TypeError, ValueError) as error:
        raise ReceiverError("argument", str(error)) from None
    with file:
        digest = _stream_digest(file)
    verify_digest(key, signature_text, digest)
