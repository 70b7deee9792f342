# SPDX-License-Identifier: ISC
"""Runs the examples of a document against the built program, so the document
cannot drift from what the program does.

In a fenced block marked `console`, a line starting with "$ " is a command,
a line starting with "> " continues it, and every other line is what the
command prints (standard output and standard error together). In the printed
lines "…" stands for any text, and a leading "YYYY/MM/DD HH:MM:SS " for the
date and time of any run. A block marked `sh file=NAME` is saved as NAME in
the folder the commands have reached. All commands of a document run in order
in one bash, with `quillmar` on PATH, starting in HOME, a fresh folder that
holds a release to sign in ~/app/dist.

Usage: console_test.py PROGRAM DOCUMENT...
"""

import os
import re
import subprocess
import sys
import tempfile
import unittest

PROGRAM = os.path.abspath(sys.argv[1])
DOCUMENTS = [os.path.abspath(path) for path in sys.argv[2:]]

BLOCK = re.compile(r"^```(console|sh file=(\S+))\n(.*?)^```$", re.MULTILINE | re.DOTALL)
DATE_TIME = re.compile(r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d ")
MARK = "\x1equillmar-example-{}\x1e\n"


def make_release(home):
    """What the documents' examples start from: a release in ~/app/dist."""
    dist = os.path.join(home, "app", "dist")
    os.makedirs(dist)
    for name, content in (("app-1.0.tar.gz", b"tarball\n"), ("app-1.0.zip", b"zip\x00\x01\n")):
        with open(os.path.join(dist, name), "wb") as file:
            file.write(content)


def examples(text):
    """(command, printed lines) in document order; a saved file is a command
    that prints nothing."""
    for block in BLOCK.finditer(text):
        if block.group(2):
            body = block.group(3)
            yield f"cat > {block.group(2)} <<'QUILLMAR_EXAMPLE_END'\n{body}QUILLMAR_EXAMPLE_END", None
            continue
        command, printed = None, []
        for line in block.group(3).splitlines():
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
            steps = list(examples(file.read()))
        self.assertTrue(steps, "no examples")
        with tempfile.TemporaryDirectory() as scratch:
            home, bin_dir = os.path.join(scratch, "home"), os.path.join(scratch, "bin")
            os.makedirs(home)
            os.makedirs(bin_dir)
            os.symlink(PROGRAM, os.path.join(bin_dir, "quillmar"))
            make_release(home)
            script = ""
            for index, (command, _) in enumerate(steps):
                # The mark keeps the status of the command before it for "echo $?".
                script += (f"quillmar_example_status=$?; printf '{MARK.format(index)}'; "
                           f"(exit $quillmar_example_status)\n{command}\n")
            run = subprocess.run(
                ["bash", "-c", script], cwd=home, stdin=subprocess.DEVNULL,
                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300,
                env={"HOME": home, "PATH": f"{bin_dir}:/usr/bin:/bin", "LANG": "C.UTF-8", "TZ": "UTC",
                     **{name: value for name, value in os.environ.items() if name.endswith("SAN_OPTIONS")}})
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

if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
