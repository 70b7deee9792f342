# SPDX-License-Identifier: ISC
"""The receivers guide's calls of the C library from other languages, run as
they stand against the built library: the Python ctypes block and, where
rustc is here, the Rust block, each with a driver that checks a file's
signature (valid, then changed data), accepts a switch (then refuses it
replayed), judges zeroed options by the system's clock, and refuses a text
with a zero byte inside. The C# block is shown, not run: no C# compiler here.

Usage: guide_ffi_test.py GUIDE LIBRARY TESTDATA"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

GUIDE, LIBRARY, TESTDATA = (os.path.abspath(arg) for arg in sys.argv[1:4])
FENCE = re.compile(r"^```([a-z]*(?: [a-z]+)*)\n(.*?)^```$", re.MULTILINE | re.DOTALL)

PYTHON_DRIVER = """
import sys
key, signature, good, changed, switch_signature, value, timestamp, now, state = sys.argv[1:10]
keys = load_keys(key)
for path in (good, changed):
    with open(path, "rb") as file:
        print(verify_bytes(keys, signature, file.read()))
for _ in range(2):
    print(accept_switch(keys, switch_signature, value, timestamp, state, now=int(now)))
print(accept_switch(keys, switch_signature, value, timestamp, state + ".2"))
try:
    verify_bytes(keys, signature + "\\0", b"")
except ValueError as error:
    print(error)
lib.quillmar_keys_free(keys)
"""

RUST_DRIVER = """
fn show(outcome: Result<(), Refused>) {
    match outcome {
        Ok(()) => println!("None"),
        Err(refused) => println!("('{}', '{}')", refused.code, refused.message),
    }
}

fn main() {
    let a: Vec<String> = std::env::args().collect();
    let keys = KeySet::from_file(&a[1]).expect("the key");
    for path in [&a[3], &a[4]] {
        show(keys.verify_bytes(&a[2], &std::fs::read(path).expect("the data")));
    }
    let now: i64 = a[8].parse().expect("a clock");
    for _ in 0..2 {
        show(keys.accept_switch(&a[5], &a[6], &a[7], &a[9], Some(now)));
    }
    show(keys.accept_switch(&a[5], &a[6], &a[7], &format!("{}.2", a[9]), None));
    if let Err(refused) = keys.verify_bytes(&format!("{}\\0", a[2]), b"") {
        println!("{}", refused.message);
    }
}
"""


def block(text, tag):
    blocks = [code for found, code in FENCE.findall(text) if found == tag]
    if len(blocks) != 1:
        raise AssertionError(f"one {tag} block in the guide, not {len(blocks)}")
    return blocks[0]


class GuideFfiTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(GUIDE, encoding="utf-8") as guide:
            cls.text = guide.read()
        with open(os.path.join(TESTDATA, "signatures.json"), encoding="utf-8") as table:
            row = next(r for r in json.load(table)["cases"]
                       if r["key"] == "keys/p256.pem" and r["expect"] == "valid" and r["data"] == "data/release.bin")
        with open(os.path.join(TESTDATA, "switches.json"), encoding="utf-8") as table:
            switch = json.load(table)["cases"][0]
        cls.arguments = [os.path.join(TESTDATA, "keys", "p256.pem"), row["signature"],
                         os.path.join(TESTDATA, "data", "release.bin"), os.path.join(TESTDATA, "data", "changed.bin"),
                         switch["signature"], switch["value"], switch["timestamp"], str(switch["now"])]
        cls.expected = "\n".join([
            "None", "('invalid', 'invalid signature')",
            "None", f"('replayed', 'not newer than the last accepted switch ({switch['timestamp']})')",
            # Zeroed options: the system's clock, long past this switch.
            "('stale', 'too old')",
            "a zero byte in a text"]) + "\n"

    def setUp(self):
        self.work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.work)
        self.env = dict(os.environ, LD_LIBRARY_PATH=os.path.dirname(LIBRARY))

    def run_program(self, command):
        done = subprocess.run([*command, *self.arguments, os.path.join(self.work, "state")], env=self.env,
                              capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout

    def test_python_ctypes(self):
        program = os.path.join(self.work, "ffi.py")
        with open(program, "w", encoding="utf-8") as file:
            file.write(block(self.text, "python ffi") + PYTHON_DRIVER)
        self.assertEqual(self.run_program([sys.executable, program]), self.expected)

    def test_rust(self):
        if shutil.which("rustc") is None:
            self.skipTest("no rustc here")
        source, program = os.path.join(self.work, "ffi.rs"), os.path.join(self.work, "ffi")
        with open(source, "w", encoding="utf-8") as file:
            file.write(block(self.text, "rust ffi") + RUST_DRIVER)
        build = subprocess.run(["rustc", "--edition", "2021", "-D", "warnings", "-L", os.path.dirname(LIBRARY),
                                "-o", program, source], capture_output=True, text=True, timeout=300)
        self.assertEqual(build.returncode, 0, build.stderr)
        self.assertEqual(self.run_program([program]), self.expected)

    def test_csharp_is_shown_and_marked_untested(self):
        block(self.text, "csharp")
        self.assertIn("C# with P/Invoke (shown, not run by the tests", self.text)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
