# SPDX-License-Identifier: ISC
"""Runs the examples of a document against the built program, so the document
cannot drift from what the program does.

In a fenced block marked `console`, a line starting with "$ " is a command,
a line starting with "> " continues it, and every other line is what the
command prints (standard output and standard error together). In the printed
lines "…" stands for any text, and a leading "YYYY/MM/DD HH:MM:SS " for the
date and time of any run. A block marked `sh file=NAME` is saved as NAME in
the folder the commands have reached. All commands of a document run in order
in one bash (umask 022), with `quillmar` on PATH, starting in HOME, a fresh
folder that holds a release to sign in ~/app/dist.

A block marked `console token=NAME` uses a PKCS#11 token; it runs only with
--token, in its place among the others, and the page makes the token itself
(SoftHSM2 in a folder under HOME). A block that needs what a test machine does
not have (a YubiKey, a network HSM, Windows) is marked `LANGUAGE token=NAME
needs=WHAT` and is skipped by name with that reason. With --token, every block
that names a token tool or a `pkcs11:` URI must be one or the other, or be a
plain `console` block that runs anyway; and every temporary file the commands
make with mktemp must be gone at the end (a PIN file above all). The CI
recipe of a token block (the subshell that writes `pin_file`) also runs on
its own under bash and dash, with and without -e, against a sign that fails.

Usage: console_test.py [--token] PROGRAM DOCUMENT...
"""

import itertools
import os
import re
import subprocess
import sys
import tempfile
import unittest

ARGUMENTS = sys.argv[1:]
TOKEN = ARGUMENTS[:1] == ["--token"]
if TOKEN:
    ARGUMENTS = ARGUMENTS[1:]
PROGRAM = os.path.abspath(ARGUMENTS[0])
DOCUMENTS = [os.path.abspath(path) for path in ARGUMENTS[1:]]

BLOCK = re.compile(r"^```([^\n]*)\n(.*?)^```$", re.MULTILINE | re.DOTALL)
SAVED_FILE = re.compile(r"sh file=(\S+)")
TOKEN_BLOCK = re.compile(r"(\S+) token=(\S+)(?: needs=(.+))?")
TOKEN_TOOLS = re.compile(r"pkcs11:|pkcs11-tool|p11tool|softhsm2-util|yubico-piv-tool")
DATE_TIME = re.compile(r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d ")
MARK = "\x1equillmar-example-{}\x1e\n"


def make_release(home):
    """What the documents' examples start from: a release in ~/app/dist."""
    dist = os.path.join(home, "app", "dist")
    os.makedirs(dist)
    for name, content in (("app-1.0.tar.gz", b"tarball\n"), ("app-1.0.zip", b"zip\x00\x01\n")):
        with open(os.path.join(dist, name), "wb") as file:
            file.write(content)


def commands(body):
    """(command, printed lines) of one console block."""
    command, printed = None, []
    for line in body.splitlines():
        if line.startswith("$ "):
            if command is not None:
                yield command, printed
            command, printed = line[2:], []
        elif line.startswith("> ") and command is not None and not printed:
            command += "\n" + line[2:]
        else:
            printed.append(line)
    if command is not None:
        yield command, printed


def examples(text, token=False):
    """What a document asks for, in its order: ("run", command, printed
    lines), a saved file being a command that prints nothing; ("skip", name,
    reason) for a token block that needs hardware; ("fault", message) for a
    token block the test cannot tell how to take."""
    for block in BLOCK.finditer(text):
        info, body = block.group(1).strip(), block.group(2)
        saved, marked = SAVED_FILE.fullmatch(info), TOKEN_BLOCK.fullmatch(info)
        if saved:
            yield "run", f"cat > {saved.group(1)} <<'QUILLMAR_EXAMPLE_END'\n{body}QUILLMAR_EXAMPLE_END", None
        elif info == "console":
            for command, printed in commands(body):
                yield "run", command, printed
        elif marked and token:
            language, name, needs = marked.groups()
            if needs:
                yield "skip", name, needs
            elif language == "console":
                for command, printed in commands(body):
                    yield "run", command, printed
            else:
                yield "fault", f"token block {name!r} is {language}: only console blocks run; add needs= to skip it"
        elif token and not marked and TOKEN_TOOLS.search(body):
            first = body.splitlines()[0] if body else ""
            yield "fault", f"a {info or 'plain'} block uses a token but has no token=NAME: {first}"


def ci_recipes(text):
    """(block name, command) of each token block's CI recipe: the subshell
    that writes the PIN file."""
    for block in BLOCK.finditer(text):
        marked = TOKEN_BLOCK.fullmatch(block.group(1).strip())
        if marked and marked.group(1) == "console" and not marked.group(3):
            for command, _ in commands(block.group(2)):
                if command.startswith("(\n") and "pin_file" in command:
                    yield marked.group(2), command


# Stands in for a sign that fails once it has read its PIN file, and writes
# down the file's mode and content as it found them.
FAILING_SIGN = """#!/bin/sh
for argument; do
  case $argument in pkcs11:*pin-source=file:*) pin=${argument#*pin-source=file:} ;; esac
done
{ stat -c %a "$pin" && cat "$pin"; } > "$QUILLMAR_TEST_RECORD" 2>&1
exit 1
"""


def line_matches(printed, actual):
    """Whether a line the program printed is the one the document shows."""
    if DATE_TIME.match(printed):
        if not DATE_TIME.match(actual):
            return False
        printed, actual = printed[DATE_TIME.match(printed).end():], actual[DATE_TIME.match(actual).end():]
    pattern = ".*".join(re.escape(part) for part in printed.split("…"))
    return re.fullmatch(pattern, actual) is not None


class DocumentTest(unittest.TestCase):
    def test_every_example_prints_what_the_document_shows(self):
        for document in DOCUMENTS:
            with self.subTest(document=os.path.basename(document)):
                self.run_document(document)

    def run_document(self, document):
        with open(document, encoding="utf-8") as file:
            text = file.read()
        found = list(examples(text, TOKEN))
        steps = [(item[1], item[2]) for item in found if item[0] == "run"]
        self.assertTrue(steps, "no examples")
        self.assertEqual([item[1] for item in found if item[0] == "fault"], [])
        if TOKEN:
            names = [match.group(2) for match in map(TOKEN_BLOCK.fullmatch, (block.group(1).strip()
                     for block in BLOCK.finditer(text))) if match]
            self.assertTrue(names, "no token blocks")
            self.assertEqual(len(names), len(set(names)), "two token blocks of one name")
            for _, name, reason in (item for item in found if item[0] == "skip"):
                with self.subTest(block=name):
                    self.skipTest(f"token block {name!r} needs {reason}")
        with tempfile.TemporaryDirectory() as scratch:
            home, bin_dir = os.path.join(scratch, "home"), os.path.join(scratch, "bin")
            temporary = os.path.join(scratch, "tmp")
            for folder in (home, bin_dir, temporary):
                os.makedirs(folder)
            os.symlink(PROGRAM, os.path.join(bin_dir, "quillmar"))
            make_release(home)
            script = "umask 022\n"
            for index, (command, _) in enumerate(steps):
                # The mark keeps the status of the command before it for "echo $?".
                script += (f"quillmar_example_status=$?; printf '{MARK.format(index)}'; "
                           f"(exit $quillmar_example_status)\n{command}\n")
            environment = {"HOME": home, "PATH": f"{bin_dir}:/usr/bin:/bin", "LANG": "C.UTF-8", "TZ": "UTC",
                           "TMPDIR": temporary,
                           **{name: value for name, value in os.environ.items() if name.endswith("SAN_OPTIONS")}}
            if TOKEN:
                # Until the page sets its own, SoftHSM2 finds no configuration,
                # so a block that forgot it cannot reach the machine's tokens.
                environment["SOFTHSM2_CONF"] = os.path.join(scratch, "no-softhsm2.conf")
            run = subprocess.run(
                ["bash", "-c", script], cwd=home, stdin=subprocess.DEVNULL,
                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300, env=environment)
            output = run.stdout.decode("utf-8", "replace")
            for index, (command, printed) in enumerate(steps):
                if printed is None:
                    continue
                start = output.find(MARK.format(index))
                self.assertNotEqual(start, -1, f"the commands stopped before: {command}")
                start += len(MARK.format(index))
                end = output.find("\x1e", start)
                actual = output[start:end if end != -1 else len(output)]
                actual_lines = actual.split("\n")
                if actual_lines[-1] == "":
                    actual_lines.pop()
                same = len(printed) == len(actual_lines) and all(map(line_matches, printed, actual_lines))
                self.assertTrue(same, f"$ {command}\nprinted:\n" + "\n".join(actual_lines)
                                + "\ndocument shows:\n" + "\n".join(printed))
            if TOKEN:
                self.assertEqual(os.listdir(temporary), [], "temporary files left behind")

    @unittest.skipUnless(TOKEN, "the CI recipes are token blocks")
    def test_ci_recipe_keeps_no_pin_file_and_sends_no_empty_pin(self):
        """Each page's CI recipe, as printed, under bash and dash with and
        without -e: a failed sign still removes the PIN file, which was
        private and held the PIN while the sign ran; an empty secret stops
        the recipe before anything is signed."""
        for document in DOCUMENTS:
            with open(document, encoding="utf-8") as file:
                recipes = list(ci_recipes(file.read()))
            self.assertTrue(recipes, f"no CI recipe in {os.path.basename(document)}")
            for (name, recipe), shell, pin in itertools.product(
                    recipes, (["bash", "-e"], ["bash"], ["dash", "-e"], ["dash"]), ("", "246810")):
                with self.subTest(block=name, shell=" ".join(shell), pin=pin), \
                        tempfile.TemporaryDirectory() as scratch:
                    bin_dir, temporary = os.path.join(scratch, "bin"), os.path.join(scratch, "tmp")
                    for folder in (bin_dir, temporary, os.path.join(scratch, "dist")):
                        os.makedirs(folder)
                    with open(os.path.join(bin_dir, "quillmar"), "w") as file:
                        file.write(FAILING_SIGN)
                    os.chmod(os.path.join(bin_dir, "quillmar"), 0o755)
                    with open(os.path.join(scratch, "sign-release.sh"), "w") as file:
                        file.write('quillmar sign -k "$1" "$2/SHA256SUMS"\n')
                    record = os.path.join(scratch, "record")
                    run = subprocess.run(
                        shell + ["-c", f"umask 022\n{recipe}"], cwd=scratch, stdin=subprocess.DEVNULL,
                        capture_output=True, text=True, timeout=60,
                        env={"PATH": f"{bin_dir}:/usr/bin:/bin", "LANG": "C.UTF-8", "TMPDIR": temporary,
                             "TOKEN_PIN": pin, "QUILLMAR_TEST_RECORD": record})
                    self.assertNotEqual(run.returncode, 0)
                    self.assertEqual(os.listdir(temporary), [], "the PIN file was left behind")
                    if pin:
                        with open(record) as file:
                            self.assertEqual(file.read(), f"600\n{pin}\n")
                    else:
                        self.assertFalse(os.path.exists(record), "signed with an empty PIN")
                        self.assertIn("TOKEN_PIN: is empty", run.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
