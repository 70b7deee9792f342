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
lib.quillmar_keys_from_file.argtypes = [char_p, ctypes.POINTER(ctypes.c_void_p), char_p, size_t]
lib.quillmar_keys_free.argtypes = [ctypes.c_void_p]
lib.quillmar_verify_bytes.argtypes = [ctypes.c_void_p, char_p, char_p, size_t, char_p, size_t]
lib.quillmar_accept_switch_unix_.argtypes = [ctypes.c_void_p, char_p, char_p, ctypes.c_int64, char_p, ctypes.c_void_p,
                                           size_t, char_p, size_t]
for function in (lib.quillmar_keys_from_file, lib.quillmar_verify_bytes, lib.quillmar_accept_switch_unix_):
    function.restype = ctypes.c_int


class Options(ctypes.Structure):
    _fields_ = [("fields", ctypes.c_uint64), ("max_age", ctypes.c_int64), ("clock_allowance", ctypes.c_int64),
                ("now", ctypes.c_int64)]


OPTION_NOW = 4
MESSAGE_MAX = 1024


def code(status):
    return lib.quillmar_status_code(status).decode()


def load(relative):
    key = ctypes.c_void_p()
    message = ctypes.create_string_buffer(MESSAGE_MAX)
    status = lib.quillmar_keys_from_file(os.path.join(TESTDATA, relative).encode(), ctypes.byref(key), message,
                                         MESSAGE_MAX)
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
        lib.quillmar_keys_free(key)
        status, key, text = load("keys/rsa.pem")
        self.assertEqual((status, key.value), ("key", None))
        self.assertIn("not an EC public key", text)
        _, _, text = load("keys/private-p256.pem")
        self.assertTrue(text.startswith("a private key (EC PRIVATE KEY) where a PUBLIC KEY is wanted"), text)

    def test_a_switch_accepted_once(self):
        row = first_row("switches.json")
        _, key, _ = load(row["key"])
        # Zeroed: the defaults; then only the clock set.
        options = Options()
        options.fields = OPTION_NOW
        options.now = row["now"]
        with tempfile.TemporaryDirectory() as folder:
            state = os.path.join(folder, "state").encode()
            accept = lambda: code(lib.quillmar_accept_switch_unix_(  # noqa: E731
                key, row["signature"].encode(), row["value"].encode(), int(row["timestamp"]), state,
                ctypes.byref(options), ctypes.sizeof(options), None, 0))
            self.assertEqual(accept(), "ok")
            self.assertEqual(accept(), "replayed")
        lib.quillmar_keys_free(key)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
