# SPDX-License-Identifier: ISC
"""The library called through Python's ctypes, as a stranger's FFI would:
declared by hand from the header, loaded by its SONAME's file.

Usage: ctypes_test.py LIBRARY TESTDATA"""

import ctypes
import json
import os
import sys
import tempfile
import unittest

LIBRARY, TESTDATA = sys.argv[1:3]
lib = ctypes.CDLL(LIBRARY)
char_p, size_t, longlong = ctypes.c_char_p, ctypes.c_size_t, ctypes.c_longlong
lib.quillmar_receiver_version.restype = char_p
lib.quillmar_status_code.restype = char_p
lib.quillmar_status_code.argtypes = [ctypes.c_int]
lib.quillmar_key_from_file.argtypes = [char_p, ctypes.POINTER(ctypes.c_void_p), char_p, size_t]
lib.quillmar_key_free.argtypes = [ctypes.c_void_p]
lib.quillmar_verify_bytes.argtypes = [ctypes.c_void_p, char_p, char_p, size_t, char_p, size_t]
lib.quillmar_accept_switch_unix.argtypes = [ctypes.c_void_p, char_p, char_p, longlong, char_p, ctypes.c_void_p,
                                          char_p, size_t]


class Options(ctypes.Structure):
    _fields_ = [("max_age", longlong), ("clock_allowance", longlong), ("now", longlong)]


def code(status):
    return lib.quillmar_status_code(status).decode()


def load(relative):
    key = ctypes.c_void_p()
    message = ctypes.create_string_buffer(256)
    status = lib.quillmar_key_from_file(os.path.join(TESTDATA, relative).encode(), ctypes.byref(key), message, 256)
    return code(status), key, message.value.decode()


def first_row(table):
    with open(os.path.join(TESTDATA, table), encoding="utf-8") as file:
        return json.load(file)["cases"][0]


class Ctypes(unittest.TestCase):
    def test_version_is_text(self):
        self.assertRegex(lib.quillmar_receiver_version().decode(), r"^\d+\.\d+\.\d+$")

    def test_a_file_signature_and_a_refused_key(self):
        row = first_row("signatures.json")
        status, key, _ = load(row["key"])
        self.assertEqual(status, "ok")
        with open(os.path.join(TESTDATA, row["data"]), "rb") as file:
            data = file.read()
        message = ctypes.create_string_buffer(64)
        self.assertEqual(code(lib.quillmar_verify_bytes(key, row["signature"].encode(), data, len(data), message, 64)),
                         "ok")
        self.assertEqual(code(lib.quillmar_verify_bytes(key, b"00:00", data, len(data), message, 64)), "invalid")
        self.assertEqual(message.value, b"invalid signature")
        lib.quillmar_key_free(key)
        status, key, text = load("keys/rsa.pem")
        self.assertEqual((status, key.value), ("key", None))
        self.assertIn("not an EC public key", text)

    def test_a_switch_accepted_once(self):
        row = first_row("switches.json")
        _, key, _ = load(row["key"])
        options = Options(-2**63, -2**63, row["now"])
        with tempfile.TemporaryDirectory() as folder:
            state = os.path.join(folder, "state").encode()
            accept = lambda: code(lib.quillmar_accept_switch_unix(  # noqa: E731
                key, row["signature"].encode(), row["value"].encode(), int(row["timestamp"]), state,
                ctypes.byref(options), None, 0))
            self.assertEqual(accept(), "ok")
            self.assertEqual(accept(), "replayed")
        lib.quillmar_key_free(key)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
