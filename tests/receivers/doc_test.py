# SPDX-License-Identifier: ISC
"""The receivers guide: its example in each language runs, as it stands,
against the package installed from its artifact (a file check, then a switch
taken twice by the request handler: accepted, then refused as replayed); the
three request handlers give one table of request bodies the same status and
text, but where the guide says JavaScript cannot tell two bodies apart; and
every example program is linked from it.

Usage: doc_test.py GUIDE EXAMPLES_DIR PACKAGES_ENV
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from receivers import PACKAGE_PATHS, RECEIVERS, openssl_switch, receive, use_installed_packages

GUIDE, EXAMPLES, ENV = (os.path.abspath(arg) for arg in sys.argv[1:4])
use_installed_packages(ENV)
TESTDATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "receivers", "testdata")
# The state path the examples name; the test gives each run a path of its own.
STATE_IN_GUIDE = "/var/lib/myservice/switch"

# The tag is the whole info string: "c" is the guide's example, "c ffi" another block.
FENCE = re.compile(r"^```([a-z]*(?: [a-z]+)*)\n(.*?)^```$", re.MULTILINE | re.DOTALL)

# What each language's example is run with: the block, then a driver that
# calls what it defines. set_enabled stands for what the service does.
# After that, each request of the table (a file of JSON lines, argument 5)
# with the state path (argument 6) cleared first, or made a folder.
PYTHON_DRIVER = """
import json, os, sys
print(release_is_genuine(sys.argv[1], sys.argv[3]), release_is_genuine(sys.argv[2], sys.argv[3]))
print(*handle_switch(sys.argv[4]))
print(*handle_switch(sys.argv[4]))
print(enabled)
with open(sys.argv[5], encoding="utf-8") as table:
    for line in table:
        request = json.loads(line)
        if os.path.isdir(sys.argv[6]):
            os.rmdir(sys.argv[6])
        elif os.path.exists(sys.argv[6]):
            os.remove(sys.argv[6])
        if request["state"] == "folder":
            os.mkdir(sys.argv[6])
        print(json.dumps(handle_switch(request["body"])))
"""
NODE_DRIVER = """
(async () => {
  const fs = require('fs');
  const [good, changed, signature, body, table, state] = process.argv.slice(1);
  console.log(await releaseIsGenuine(good, signature), await releaseIsGenuine(changed, signature));
  console.log(...(await handleSwitch(body)));
  console.log(...(await handleSwitch(body)));
  console.log(JSON.stringify(enabled));
  for (const line of fs.readFileSync(table, 'utf8').split('\\n').filter(Boolean)) {
    const request = JSON.parse(line);
    fs.rmSync(state, { recursive: true, force: true });
    if (request.state === 'folder') fs.mkdirSync(state);
    console.log(JSON.stringify(await handleSwitch(request.body)));
  }
})();
"""
GO_DRIVER = """package main

import (
	"bufio"
	"encoding/json"
	"fmt"
	"net/http/httptest"
	"os"
	"strings"

	receiver "quillmar.example/receiver"
)

var enabled []bool

func setEnabled(on bool) { enabled = append(enabled, on) }

func main() {
	key, err := receiver.LoadPublicKeyFile("public.pem")
	if err != nil {
		panic(err)
	}
	fmt.Println(releaseIsGenuine(key, os.Args[1], os.Args[3]), releaseIsGenuine(key, os.Args[2], os.Args[3]))
	for i := 0; i < 2; i++ {
		response := httptest.NewRecorder()
		handleSwitch(key)(response, httptest.NewRequest("POST", "/switch", strings.NewReader(os.Args[4])))
		fmt.Println(response.Code, strings.TrimSpace(response.Body.String()))
	}
	fmt.Println(strings.Trim(fmt.Sprint(enabled), "[]"))
	table, err := os.Open(os.Args[5])
	if err != nil {
		panic(err)
	}
	lines := bufio.NewScanner(table)
	for lines.Scan() {
		var request struct{ Body, State string }
		if err := json.Unmarshal(lines.Bytes(), &request); err != nil {
			panic(err)
		}
		os.RemoveAll(os.Args[6])
		if request.State == "folder" {
			os.Mkdir(os.Args[6], 0o700)
		}
		response := httptest.NewRecorder()
		handleSwitch(key)(response, httptest.NewRequest("POST", "/switch", strings.NewReader(request.Body)))
		answer, _ := json.Marshal([]any{response.Code, strings.TrimSpace(response.Body.String())})
		fmt.Println(string(answer))
	}
}
"""

# The C example's service around it, and a driver that reads the switch's
# JSON body, whose form the test fixes.
C_PRELUDE = """#include <stdio.h>
static int enabled[4];
static int enabled_count;
"""
C_DRIVER = """
void set_enabled(int on) { enabled[enabled_count++] = on; }

int main(int argc, char** argv) {
  char value[8], signature[300], text[200];
  long long timestamp;
  int round;
  if (argc != 5 || quillmar_keys_from_file("public.pem", &key, NULL, 0) != QUILLMAR_OK) return 2;
  printf("%s %s\\n", release_is_genuine(argv[1], argv[3]) ? "true" : "false",
         release_is_genuine(argv[2], argv[3]) ? "true" : "false");
  if (sscanf(argv[4], "{\\"value\\": \\"%7[a-z]\\", \\"timestamp\\": %lld, \\"signature\\": \\"%299[0-9a-f:]\\"}",
             value, &timestamp, signature) != 3) return 2;
  for (round = 0; round < 2; ++round) {
    int status = handle_switch(value, timestamp, signature, text, sizeof text);
    printf("%d %s\\n", status, text);
  }
  printf("%s\\n", enabled_count == 1 && enabled[0] ? "true" : "false");
  quillmar_keys_free(key);
  return 0;
}
"""


BAD_REQUEST = (400, "bad switch request")
ACCEPTED = (200, "accepted")


def request_table(timestamp, signature):
    """(case, request body, state: "none" or "folder", (status, text)) for the
    guide's request handlers, the switch "true" at `timestamp` signed by
    `signature`. Where JavaScript's JSON.parse cannot tell a body from
    another, the answer is {"node": …, "others": …}."""
    def body(**fields):
        return json.dumps({"value": "true", "timestamp": timestamp, "signature": signature, **fields})

    def raw(timestamp_json):
        return '{"value": "true", "timestamp": %s, "signature": "%s"}' % (timestamp_json, signature)

    exponent = f"{timestamp / 10**9!r}e9"
    assert float(exponent) == timestamp
    return [
        ("the time stamp as sign-switcher prints it", body(timestamp=str(timestamp)), "none", ACCEPTED),
        ("the time stamp as an integer", body(), "none", ACCEPTED),
        ("other fields besides", body(note="from the console"), "none", ACCEPTED),
        ("the time stamp with a fraction of zero", raw(f"{timestamp}.0"), "none",
         {"node": ACCEPTED, "others": BAD_REQUEST}),
        ("the time stamp with an exponent, the same number", raw(exponent), "none",
         {"node": ACCEPTED, "others": BAD_REQUEST}),
        ("the time stamp with an exponent, another number", raw("1.797e9"), "none",
         {"node": (403, "invalid signature"), "others": BAD_REQUEST}),
        ("the time stamp with a fraction", raw(f"{timestamp}.5"), "none", BAD_REQUEST),
        ("the time stamp as a bool", raw("true"), "none", BAD_REQUEST),
        ("the time stamp null", raw("null"), "none", BAD_REQUEST),
        ("the time stamp missing", json.dumps({"value": "true", "signature": signature}), "none", BAD_REQUEST),
        ("the value missing", json.dumps({"timestamp": timestamp, "signature": signature}), "none", BAD_REQUEST),
        ("the signature missing", json.dumps({"value": "true", "timestamp": timestamp}), "none", BAD_REQUEST),
        ("the keys in another case", json.dumps({"Value": "true", "Timestamp": timestamp, "Signature": signature}),
         "none", BAD_REQUEST),
        ("one key in another case beside the others", body(Value="false"), "none", ACCEPTED),
        ("the value as a bool", body(value=True), "none", BAD_REQUEST),
        ("the value null", body(value=None), "none", BAD_REQUEST),
        ("the signature as a number", body(signature=12), "none", BAD_REQUEST),
        ("not JSON", "value=true", "none", BAD_REQUEST),
        ("a JSON array", json.dumps(["true", timestamp, signature]), "none", BAD_REQUEST),
        ("a JSON string", json.dumps("true"), "none", BAD_REQUEST),
        ("an empty body", "", "none", BAD_REQUEST),
        ("the time stamp as text with a leading zero", body(timestamp=f"0{timestamp}"), "none",
         (403, "malformed time stamp")),
        ("the time stamp as text with a fraction", body(timestamp=f"{timestamp}.0"), "none",
         (403, "malformed time stamp")),
        ("a negative time stamp", raw("-5"), "none", (403, "malformed time stamp")),
        ("a time stamp of 21 digits", raw("1" + "0" * 20), "none", (403, "malformed time stamp")),
        ("the value in capitals", body(value="TRUE"), "none", (403, "value must be true or false")),
        ("the other value", body(value="false"), "none", (403, "invalid signature")),
        ("a signature that is no r:s", body(signature="r:s"), "none", (403, "malformed signature text")),
        ("a state path that is a folder", body(), "folder", (503, "cannot judge the switch now")),
    ]


def code_blocks(text, language):
    return [code for tag, code in FENCE.findall(text) if tag == language]


class GuideTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(GUIDE, encoding="utf-8") as guide:
            cls.text = guide.read()
        cls.folder = os.path.dirname(GUIDE)

    def setUp(self):
        self.work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.work)
        shutil.copy(os.path.join(TESTDATA, "keys", "p256.pem"), os.path.join(self.work, "public.pem"))
        with open(os.path.join(TESTDATA, "signatures.json"), encoding="utf-8") as table:
            self.signature = next(row["signature"] for row in json.load(table)["cases"]
                                  if row["key"] == "keys/p256.pem" and row["data"] == "data/release.bin"
                                  and row["expect"] == "valid")
        self.timestamp = int(time.time())
        private = os.path.join(TESTDATA, "keys", "private-p256.pem")
        self.body = json.dumps({"value": "true", "timestamp": self.timestamp,
                                "signature": openssl_switch(private, "true", self.timestamp)})
        self.requests = request_table(self.timestamp, openssl_switch(private, "true", self.timestamp))
        self.table = os.path.join(self.work, "requests.jsonl")
        with open(self.table, "w", encoding="utf-8") as file:
            for _, body, state, _ in self.requests:
                file.write(json.dumps({"body": body, "state": state}) + "\n")

    def example(self, language):
        blocks = code_blocks(self.text, language)
        self.assertEqual(len(blocks), 1, f"one {language} example in the guide")
        self.assertIn(STATE_IN_GUIDE, blocks[0])
        return blocks[0].replace(STATE_IN_GUIDE, os.path.join(self.work, "switch"))

    def run_example(self, command, node=False, requests=True, **settings):
        data = [os.path.join(TESTDATA, "data", name) for name in ("release.bin", "changed.bin")]
        # The C handler takes the switch's fields already parsed (C has no JSON
        # of its own), so the request table is the other services' alone.
        table = [self.table, os.path.join(self.work, "switch")] if requests else []
        result = subprocess.run(command + data + [self.signature, self.body] + table,
                                cwd=self.work, capture_output=True, text=True, env=dict(os.environ, **settings),
                                timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr)
        if not requests:
            return result.stdout
        lines = result.stdout.splitlines(keepends=True)
        self.check_request_table(lines[4:], node)
        return "".join(lines[:4])

    def check_request_table(self, answers, node):
        self.assertEqual(len(answers), len(self.requests))
        for (case, body, _, expected), answer in zip(self.requests, answers):
            with self.subTest(request=case, body=body):
                expected = expected["node"] if isinstance(expected, dict) and node else expected
                expected = expected["others"] if isinstance(expected, dict) else expected
                self.assertEqual(tuple(json.loads(answer)), expected)

    def expected(self, true, false, accepted, enabled):
        replayed = f"not newer than the last accepted switch ({self.timestamp})"
        return f"{true} {false}\n200 {accepted}\n403 {replayed}\n{enabled}\n"

    def test_python_example(self):
        program = "enabled = []\nset_enabled = enabled.append\n" + self.example("python") + PYTHON_DRIVER
        output = self.run_example(["/usr/bin/python3", "-c", program], PYTHONPATH=PACKAGE_PATHS["PYTHONPATH"])
        self.assertEqual(output, self.expected("True", "False", "accepted", "[True]"))

    def test_node_example(self):
        program = "const enabled = [];\nconst setEnabled = (on) => enabled.push(on);\n" + self.example("js")
        output = self.run_example(["/usr/bin/node", "-e", program + NODE_DRIVER, "--"], node=True,
                                  NODE_PATH=PACKAGE_PATHS["NODE_PATH"])
        self.assertEqual(output, self.expected("true", "false", "accepted", "[true]"))

    def test_go_example(self):
        module = os.path.join(ENV, "go")
        folder = os.path.join(module, "guide")
        shutil.rmtree(folder, ignore_errors=True)
        os.mkdir(folder)
        for name, content in (("example.go", self.example("go")), ("main.go", GO_DRIVER)):
            with open(os.path.join(folder, name), "w", encoding="utf-8") as file:
                file.write(content)
        program = os.path.join(folder, "guide")
        build = subprocess.run(["go", "build", "-o", program, "./guide"], cwd=module, capture_output=True, text=True,
                               env=dict(os.environ, GOFLAGS="-mod=mod", GOPROXY="off"))
        self.assertEqual(build.returncode, 0, build.stderr)
        self.assertEqual(self.run_example([program]), self.expected("true", "false", "accepted", "true"))

    def test_c_example(self):
        examples = os.environ.get("QUILLMAR_C_EXAMPLES")
        if not examples:
            self.skipTest("no C library installed (QUILLMAR_C_EXAMPLES)")
        # The library the C example pair was built against (tests/capi/build_c_examples.sh).
        root = os.path.abspath(os.path.join(examples, "..", "root"))
        pc = next(os.path.join(folder, name) for folder, _, names in os.walk(root)
                  for name in names if name == "quillmar-receiver.pc")
        flags = subprocess.run(["pkg-config", "--cflags", "--libs", "quillmar-receiver"], capture_output=True,
                               text=True, check=True,
                               env=dict(os.environ, PKG_CONFIG_PATH=os.path.dirname(pc), PKG_CONFIG_SYSROOT_DIR=root))
        libdir = next(flag[2:] for flag in flags.stdout.split() if flag.startswith("-L"))
        source, program = os.path.join(self.work, "guide.c"), os.path.join(self.work, "guide")
        with open(source, "w", encoding="utf-8") as file:
            file.write(C_PRELUDE + self.example("c") + C_DRIVER)
        # As C99 with every warning an error, with GCC and, where it is here, with Clang too.
        for compiler in ("cc", "clang-19"):
            if compiler != "cc" and shutil.which(compiler) is None:
                continue
            build = subprocess.run([compiler, "-std=c99", "-Wall", "-Wextra", "-Werror", source,
                                    *flags.stdout.split(), f"-Wl,-rpath,{libdir}", "-o", program],
                                   capture_output=True, text=True)
            self.assertEqual(build.returncode, 0, f"{compiler}: {build.stderr}")
        self.assertEqual(self.run_example([program], requests=False),
                         self.expected("true", "false", "accepted", "true"))

    def test_one_switch_key_switches_every_service_that_trusts_it(self):
        """Separate state files do not give services separate switches, so the guide and the README say so."""
        private = os.path.join(TESTDATA, "keys", "private-p256.pem")
        timestamp = str(int(time.time()))
        switch = [openssl_switch(private, "false", timestamp), "false", timestamp]
        for language in RECEIVERS:
            with self.subTest(language=language):
                for service in ("billing", "search"):
                    state = os.path.join(self.work, f"{language}-{service}.state")
                    status, output = receive(EXAMPLES, language, 1,
                                             [os.path.join(self.work, "public.pem"), *switch, state])
                    self.assertEqual((status, output), (0, f"accepted: false at {timestamp}\n"), service)
        readme = os.path.join(os.path.dirname(self.folder), "README.md")
        with open(readme, encoding="utf-8") as file:
            readme_text = " ".join(file.read().split())
        for name, text in (("guide", " ".join(self.text.split())), ("README", readme_text)):
            with self.subTest(document=name):
                self.assertIn("every receiver that trusts", text)
                self.assertIn("one switch key for each group of services that must switch together", text)

    def test_every_example_file_is_linked(self):
        """Linked itself, or its own folder is (a Go module's go.mod)."""
        links = {os.path.normpath(os.path.join(self.folder, link))
                 for link in re.findall(r"\]\(([^)\s#]+)\)", self.text)}
        for folder, folders, names in os.walk(EXAMPLES):
            folders[:] = [name for name in folders if name != "__pycache__"]
            for name in names:
                path = os.path.join(folder, name)
                with self.subTest(file=os.path.relpath(path, EXAMPLES)):
                    self.assertTrue(path in links or folder in links, path)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
