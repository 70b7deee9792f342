# SPDX-License-Identifier: ISC
"""Public keys on the four NIST curves that quillmar signs with."""

import os
import re
from typing import Union

from cryptography.exceptions import UnsupportedAlgorithm
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec

from .errors import ReceiverError

CURVES = {"secp224r1": "P-224", "secp256r1": "P-256", "secp384r1": "P-384", "secp521r1": "P-521"}

PUBLIC_KEY_LINE = re.compile(rb"^-----BEGIN PUBLIC KEY-----\r?$", re.MULTILINE)
PRIVATE_KEY_LINE = re.compile(rb"^-----BEGIN ((?:[A-Z0-9]+ )?PRIVATE KEY)-----\r?$", re.MULTILINE)


class PublicKey:
    """A signer's public key; `curve` is "P-224", "P-256", "P-384" or "P-521"."""

    __slots__ = ("curve", "_key")

    def __init__(self, key: ec.EllipticCurvePublicKey, curve: str) -> None:
        self._key = key
        self.curve = curve

    def __repr__(self) -> str:
        return f"PublicKey({self.curve})"


def load_public_key(pem: Union[bytes, str], *, _name: str = "") -> PublicKey:
    """The key in a PEM `PUBLIC KEY` block; ReceiverError "key" for anything else."""
    where = f": {_name}" if _name else ""
    if isinstance(pem, str):
        pem = pem.encode("ascii", "replace")
    if not isinstance(pem, (bytes, bytearray, memoryview)):
        raise ReceiverError("key", f"a key is PEM bytes, not {type(pem).__name__}")
    pem = bytes(pem)
    if PUBLIC_KEY_LINE.search(pem) is None:
        # A private key is the likeliest mistake: name it, and what is wanted.
        private = PRIVATE_KEY_LINE.search(pem)
        if private is not None:
            label = private.group(1).decode("ascii")
            raise ReceiverError("key", f"a private key ({label}) where a PUBLIC KEY is wanted: "
                                f"give the signer's public.pem{where}")
        raise ReceiverError("key", f"no PUBLIC KEY in PEM form{where}")
    try:
        key = serialization.load_pem_public_key(pem)
    except (ValueError, TypeError, UnsupportedAlgorithm):
        key = None
    if not isinstance(key, ec.EllipticCurvePublicKey):
        raise ReceiverError("key", f"not an EC public key{where}")
    if key.curve.name not in CURVES:
        raise ReceiverError("key", f"not on P-224, P-256, P-384 or P-521{where}")
    return PublicKey(key, CURVES[key.curve.name])


def load_public_key_file(path: "Union[str, os.PathLike[str]]") -> PublicKey:
    """The key in the PEM file at `path`."""
    try:
        with open(path, "rb") as file:
            pem = file.read()
    except (OSError, TypeError, ValueError) as error:
        raise ReceiverError("key", str(error)) from None
    return load_public_key(pem, _name=os.fspath(path))
