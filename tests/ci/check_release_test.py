# SPDX-License-Identifier: ISC
"""examples/ci/check-release.sh gives every outcome its own status and line,
run by dash and bash, with and without -e; examples/ci/sign-release.sh signs
only a folder of regular files, and what it signs the check accepts, whatever
the names; the walkthrough prints both scripts; the README's three-way check
is right under `bash -e`.

Usage: check_release_test.py QUILLMAR SCRIPT README WALKTHROUGH
(SIGN_SCRIPT is SCRIPT's neighbour sign-release.sh.)
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

QUILLMAR, SCRIPT, README, WALKTHROUGH = (os.path.abspath(arg) for arg in sys.argv[1:5])
SIGN_SCRIPT = os.path.join(os.path.dirname(SCRIPT), "sign-release.sh")
# What the scripts and these tests run besides quillmar: "quillmar not on PATH"
# gets a PATH of these alone, whatever the machine has installed.
TOOLS = ("sh", "bash", "cat", "od", "tr", "dirname", "sha256sum", "sed", "head", "cp", "rm", "printf")
SHELLS = (["sh"], ["sh", "-e"], ["bash", "-e"])

# What every case starts from: a key pair, vendor.pub, and the same release
# twice: dist/ with a FILE.sig for each file, release/ with a signed SHA256SUMS.
FIXTURE = r"""
set -e
quillmar generate > /dev/null
install -m 644 public.pem vendor.pub
mkdir dist release
printf 'tarball\n' > dist/app-1.0.tar.gz
printf 'zip\000\001\n' > dist/app-1.0.zip
printf 'notes\n' > 'dist/read me.txt'
cp dist/* release/
for file in dist/*; do quillmar sign -k private.pem "$file" > "$file.sig"; done
(cd release && sha256sum -- * > SHA256SUMS)
quillmar sign -k private.pem release/SHA256SUMS > release/SHA256SUMS.sig
"""

RESIGN = "quillmar sign -k private.pem release/SHA256SUMS > release/SHA256SUMS.sig"
TARBALL_SHA256 = "db54a0dc0e228817bfd5fe0b45b84e7bf15e9459baca4c358a981c2b9cdfdc8a"
# Names that sha256sum writes on a `\\` line, or that look like options.
ODD_NAMES = "(cd release && printf 1 > 'new\nline' && printf 2 > 'back\\slash' && printf 3 > -rel.tar && " \
            "printf 4 > \"$(printf 'tab\tand\033[31mescape')\" && rm SHA256SUMS* && sha256sum -- * > SHA256SUMS); " + RESIGN
ODD_VALID = ["valid: release/SHA256SUMS", "valid: -rel.tar", "valid: app-1.0.tar.gz", "valid: app-1.0.zip",
             "valid: \\back\\\\slash", "valid: \\new\\nline", "valid: read me.txt",
             "valid: \\tab\\tand\\x1b[31mescape"]
FILES = ["dist/app-1.0.tar.gz", "dist/app-1.0.zip", "dist/read me.txt"]
MANIFEST_FILES = ["app-1.0.tar.gz", "app-1.0.zip", "read me.txt"]


def valid(names):
    return [f"valid: {name}" for name in names]


# (case, set-up commands, arguments, status, standard output)
CASES = [
    ("every file named", "", "vendor.pub dist/app-1.0.tar.gz dist/app-1.0.zip 'dist/read me.txt'", 0, valid(FILES)),
    ("a glob that takes in the .sig files", "", "vendor.pub dist/*", 0, valid(FILES)),
    ("one file changed", "echo extra >> dist/app-1.0.zip", "vendor.pub dist/*", 1,
     ["valid: dist/app-1.0.tar.gz", "INVALID: dist/app-1.0.zip", "valid: dist/read me.txt"]),
    ("a changed file and a missing signature: the error wins",
     "echo extra >> dist/app-1.0.zip; rm dist/app-1.0.tar.gz.sig", "vendor.pub dist/*", 2,
     ["ERROR: dist/app-1.0.tar.gz: no readable signature dist/app-1.0.tar.gz.sig", "INVALID: dist/app-1.0.zip",
      "valid: dist/read me.txt"]),
    # What a per-file signature cannot tell: which name it was made for.
    ("a signed file under another name", "cp dist/app-1.0.tar.gz dist/app-1.0.zip; "
     "cp dist/app-1.0.tar.gz.sig dist/app-1.0.zip.sig", "vendor.pub dist/app-1.0.zip", 0, ["valid: dist/app-1.0.zip"]),
    ("no files", "", "vendor.pub", 2, ["ERROR: no files to check"]),
    ("no arguments", "", "", 2, []),
    ("a missing signature", "rm dist/app-1.0.zip.sig", "vendor.pub dist/*", 2,
     ["valid: dist/app-1.0.tar.gz", "ERROR: dist/app-1.0.zip: no readable signature dist/app-1.0.zip.sig",
      "valid: dist/read me.txt"]),
    ("a .sig given without its file", "", "vendor.pub dist/app-1.0.zip.sig", 2,
     ["ERROR: dist/app-1.0.zip.sig: a signature without its file dist/app-1.0.zip among the files to check"]),
    ("a .sig whose file is gone", "rm dist/app-1.0.zip", "vendor.pub dist/*", 2,
     ["valid: dist/app-1.0.tar.gz",
      "ERROR: dist/app-1.0.zip.sig: a signature without its file dist/app-1.0.zip among the files to check",
      "valid: dist/read me.txt"]),
    ("a missing key", "", "nothing.pub dist/*", 2, ["ERROR: nothing.pub: the public key is not a readable file"]),
    ("a folder as the key", "", "dist dist/*", 2, ["ERROR: dist: the public key is not a readable file"]),
    ("the private key as the key", "", "private.pem dist/app-1.0.zip", 2,
     ["ERROR: dist/app-1.0.zip: quillmar verify ended with status 1"]),
    ("a signature with a CRLF line end", "printf '%s\\r\\n' \"$(cat dist/app-1.0.zip.sig)\" > dist/app-1.0.zip.sig",
     "vendor.pub dist/app-1.0.zip", 2, ["ERROR: dist/app-1.0.zip: quillmar verify ended with status 1"]),
    ("an empty signature file", ": > dist/app-1.0.zip.sig", "vendor.pub dist/app-1.0.zip", 2,
     ["ERROR: dist/app-1.0.zip: quillmar verify ended with status 1"]),
    ("a folder among the files", "mkdir dist/docs", "vendor.pub dist/*", 2,
     valid(FILES[:2]) + ["ERROR: dist/docs: not a readable file", "valid: dist/read me.txt"]),
    ("a file named like an option", "cd dist && cp app-1.0.zip ./-rel.tar && cp app-1.0.zip.sig ./-rel.tar.sig",
     "vendor.pub dist/-rel.tar", 0, ["valid: dist/-rel.tar"]),
    ("a file named like an option, in the working folder",
     "cp dist/app-1.0.zip ./-rel.tar && cp dist/app-1.0.zip.sig ./-rel.tar.sig", "-- vendor.pub -rel.tar", 0,
     ["valid: -rel.tar"]),
    ("-- before the key", "", "-- vendor.pub dist/app-1.0.zip", 0, ["valid: dist/app-1.0.zip"]),
    ("a control character in a name", "cd dist && cp app-1.0.zip \"$(printf 'x\033[2Jy')\"",
     "vendor.pub dist/x*", 2, ["ERROR: \\dist/x\\x1b[2Jy: no readable signature \\dist/x\\x1b[2Jy.sig"]),
    ("quillmar not on PATH", "", "vendor.pub dist/app-1.0.zip", 2,
     ["ERROR: dist/app-1.0.zip: quillmar verify ended with status 127"]),
    ("manifest: every file valid", "", "--manifest vendor.pub release/SHA256SUMS", 0,
     valid(["release/SHA256SUMS"] + MANIFEST_FILES)),
    ("manifest: a signed file under another name", "cp release/app-1.0.tar.gz release/app-1.0.zip",
     "--manifest vendor.pub release/SHA256SUMS", 1,
     ["valid: release/SHA256SUMS", "valid: app-1.0.tar.gz",
      "INVALID: app-1.0.zip: its SHA-256 digest is not the one in release/SHA256SUMS", "valid: read me.txt"]),
    ("manifest: changed after signing", "sed -i 's/^./0/' release/SHA256SUMS",
     "--manifest vendor.pub release/SHA256SUMS", 1, ["INVALID: release/SHA256SUMS"]),
    ("manifest: a listed file missing", "rm release/app-1.0.zip", "--manifest vendor.pub release/SHA256SUMS", 2,
     ["valid: release/SHA256SUMS", "valid: app-1.0.tar.gz", "ERROR: app-1.0.zip: not a readable file",
      "valid: read me.txt"]),
    ("manifest: its signature missing", "rm release/SHA256SUMS.sig", "--manifest vendor.pub release/SHA256SUMS", 2,
     ["ERROR: release/SHA256SUMS: no readable signature release/SHA256SUMS.sig"]),
    ("manifest: missing", "rm release/SHA256SUMS", "--manifest vendor.pub release/SHA256SUMS", 2,
     ["ERROR: release/SHA256SUMS: not a readable file"]),
    ("manifest: signed but empty", f": > release/SHA256SUMS; {RESIGN}", "--manifest vendor.pub release/SHA256SUMS", 2,
     ["valid: release/SHA256SUMS", "ERROR: release/SHA256SUMS names no files"]),
    ("manifest: a line that is not sha256sum's", f"echo 'abc  app-1.0.zip' >> release/SHA256SUMS; {RESIGN}",
     "--manifest vendor.pub release/SHA256SUMS", 2,
     valid(["release/SHA256SUMS"] + MANIFEST_FILES)
     + ["ERROR: release/SHA256SUMS: line 4 is not a line of sha256sum: abc  app-1.0.zip"]),
    ("manifest: only lines that are not sha256sum's, one with a control character",
     f"printf 'abc  app-1.0.zip\\n\\033[2J\\n' > release/SHA256SUMS; {RESIGN}",
     "--manifest vendor.pub release/SHA256SUMS", 2,
     ["valid: release/SHA256SUMS", "ERROR: release/SHA256SUMS: line 1 is not a line of sha256sum: abc  app-1.0.zip",
      "ERROR: release/SHA256SUMS: line 2 is not a line of sha256sum: \\\\x1b[2J"]),
    ("manifest: an escape sha256sum does not write", f"sed -i '1s/^/\\\\/; 1s/$/\\\\q/' release/SHA256SUMS; {RESIGN}",
     "--manifest vendor.pub release/SHA256SUMS", 2,
     ["valid: release/SHA256SUMS", "ERROR: release/SHA256SUMS: line 1 is not a line of sha256sum: "
      f"\\\\\\{TARBALL_SHA256}  app-1.0.tar.gz\\\\q"] + valid(MANIFEST_FILES[1:])),
    ("manifest: Windows line ends", f"sed -i 's/$/\\r/' release/SHA256SUMS; {RESIGN}",
     "--manifest vendor.pub release/SHA256SUMS", 2,
     ["valid: release/SHA256SUMS"] + [f"ERROR: release/SHA256SUMS: line {n} ends in CR (a Windows line end)"
                                      for n in (1, 2, 3)]),
    ("manifest: blank lines and a comment, as sha256sum skips them",
     f"(cd release && {{ echo; echo '# the release'; sha256sum -- app*; echo; }} > SHA256SUMS); {RESIGN}",
     "--manifest vendor.pub release/SHA256SUMS", 0, valid(["release/SHA256SUMS", "app-1.0.tar.gz", "app-1.0.zip"])),
    ("manifest: only a comment", f"echo '# nothing yet' > release/SHA256SUMS; {RESIGN}",
     "--manifest vendor.pub release/SHA256SUMS", 2, ["valid: release/SHA256SUMS", "ERROR: release/SHA256SUMS names no files"]),
    ("manifest: names with a line feed, a backslash, a tab, an escape and a leading dash", ODD_NAMES,
     "--manifest vendor.pub release/SHA256SUMS", 0, ODD_VALID),
    ("manifest: the --tag form", f"(cd release && rm SHA256SUMS* && sha256sum --tag -- * > SHA256SUMS); {RESIGN}",
     "--manifest vendor.pub release/SHA256SUMS", 0, valid(["release/SHA256SUMS"] + MANIFEST_FILES)),
    ("manifest: -- before the key", "", "--manifest -- vendor.pub release/SHA256SUMS", 0,
     valid(["release/SHA256SUMS"] + MANIFEST_FILES)),
    ("manifest: binary-mode lines, upper-case digests, no last line feed",
     "(cd release && sha256sum -b -- app* | sed 's/^[0-9a-f]*/\\U&/' | head -c -1 > SHA256SUMS); " + RESIGN,
     "--manifest vendor.pub release/SHA256SUMS", 0, valid(["release/SHA256SUMS", "app-1.0.tar.gz", "app-1.0.zip"])),
    ("manifest: not given", "", "--manifest vendor.pub", 2, ["ERROR: no files to check"]),
    ("manifest: two given", "", "--manifest vendor.pub release/SHA256SUMS release/SHA256SUMS", 2, []),
]


class Scratch:
    """A temporary folder with quillmar on PATH and the fixture's release made once."""

    def __init__(self):
        self.folder = tempfile.mkdtemp()
        self.bin = os.path.join(self.folder, "bin")
        os.makedirs(self.bin)
        os.symlink(QUILLMAR, os.path.join(self.bin, "quillmar"))
        self.template = os.path.join(self.folder, "template")
        os.makedirs(self.template)
        shutil.copy(SCRIPT, os.path.join(self.template, "check-release.sh"))
        self.run(FIXTURE, self.template, check=True)
        self.tools = os.path.join(self.folder, "tools")
        os.makedirs(self.tools)
        for tool in TOOLS:
            os.symlink(shutil.which(tool), os.path.join(self.tools, tool))

    def env(self, with_quillmar=True):
        path = f"{self.bin}:/usr/bin:/bin" if with_quillmar else self.tools
        return {"PATH": path, "LANG": "C.UTF-8", "HOME": self.folder,
                **{name: value for name, value in os.environ.items() if name.endswith("SAN_OPTIONS")}}

    def run(self, commands, cwd, check=False, with_quillmar=True, shell=("bash",)):
        return subprocess.run([*shell, "-c", commands], cwd=cwd, capture_output=True, text=True, check=check,
                              env=self.env(with_quillmar), timeout=120)

    def copy(self, name):
        folder = os.path.join(self.folder, name)
        shutil.copytree(self.template, folder, symlinks=True)
        return folder


class CheckReleaseTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = Scratch()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch.folder)

    def test_every_outcome(self):
        for number, (case, setup, arguments, status, lines) in enumerate(CASES):
            folder = self.scratch.copy(f"case{number}")
            if setup:
                self.scratch.run(setup, folder, check=True)
            for shell in SHELLS:
                with self.subTest(case=case, shell=" ".join(shell)):
                    run = self.scratch.run(f"{' '.join(shell)} check-release.sh {arguments}", folder,
                                           with_quillmar=case != "quillmar not on PATH")
                    self.assertEqual((run.returncode, run.stdout.splitlines()), (status, lines), run.stderr)
                    if not lines:
                        self.assertIn("usage: sh check-release.sh", run.stderr)

    def test_a_key_that_cannot_be_read(self):
        if os.geteuid() == 0:
            self.skipTest("root reads every file")
        folder = self.scratch.copy("unreadable")
        os.chmod(os.path.join(folder, "vendor.pub"), 0)
        run = self.scratch.run("sh check-release.sh vendor.pub dist/*", folder)
        self.assertEqual((run.returncode, run.stdout), (2, "ERROR: vendor.pub: the public key is not a readable file\n"))

    def test_the_walkthrough_prints_the_shipped_scripts(self):
        with open(WALKTHROUGH, encoding="utf-8") as file:
            walkthrough = file.read()
        for script in (SCRIPT, SIGN_SCRIPT):
            with self.subTest(script=os.path.basename(script)):
                name = re.escape(os.path.basename(script))
                printed = re.search(rf"^```sh file={name}\n(.*?)^```$", walkthrough, re.MULTILINE | re.DOTALL)
                with open(script, encoding="utf-8") as file:
                    self.assertEqual(printed and printed.group(1), file.read())


# sign-release.sh: (case, set-up in the folder to sign, status, standard error)
SIGN_CASES = [
    ("a symbolic link to the private key and one to a file of the release",
     "ln -s ../private.pem key.pem; ln -s app-1.0.zip app.zip", 1,
     ["sign-release.sh: app.zip is a symbolic link, not a file of the release",
      "sign-release.sh: key.pem is a symbolic link, not a file of the release"]),
    ("a broken link", "ln -s nowhere gone", 1, ["sign-release.sh: gone is a symbolic link, not a file of the release"]),
    ("a subfolder and a fifo", "mkdir docs; mkfifo pipe", 1,
     ["sign-release.sh: docs is not a regular file", "sign-release.sh: pipe is not a regular file"]),
    ("nothing to sign", "rm -f -- *", 1, ["sign-release.sh: release holds no files to sign"]),
    ("only hidden files and an old manifest", "rm -f -- app* read*; touch .hidden", 1,
     ["sign-release.sh: release holds no files to sign"]),
]


class SignReleaseTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = Scratch()
        shutil.copy(SIGN_SCRIPT, os.path.join(cls.scratch.template, "sign-release.sh"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch.folder)

    def test_refused_folders_are_left_as_they_were(self):
        for number, (case, setup, status, lines) in enumerate(SIGN_CASES):
            with self.subTest(case=case):
                folder = self.scratch.copy(f"sign{number}")
                release = os.path.join(folder, "release")
                self.scratch.run(setup, release, check=True)
                before = sorted(os.listdir(release))
                run = self.scratch.run("sh sign-release.sh private.pem release", folder)
                self.assertEqual((run.returncode, run.stderr.splitlines(), run.stdout), (status, lines, ""))
                self.assertEqual(sorted(os.listdir(release)), before)

    def test_what_it_signs_the_check_accepts_whatever_the_names(self):
        folder = self.scratch.copy("odd-names")
        self.scratch.run("cd release && rm SHA256SUMS* && printf 1 > 'new\nline' && printf 2 > 'back\\slash' && "
                         "printf 3 > -rel.tar && printf 4 > \"$(printf 'tab\tand\033[31mescape')\"", folder,
                         check=True)
        for shell in SHELLS:
            with self.subTest(shell=" ".join(shell)):
                signed = self.scratch.run(f"{' '.join(shell)} sign-release.sh private.pem release", folder)
                self.assertEqual((signed.returncode, signed.stdout, signed.stderr), (0, "", ""))
                run = self.scratch.run(f"{' '.join(shell)} check-release.sh --manifest vendor.pub release/SHA256SUMS",
                                       folder)
                self.assertEqual((run.returncode, run.stdout.splitlines()), (0, ODD_VALID), run.stderr)
                self.assertEqual(sorted(os.listdir(os.path.join(folder, "release")))[:2], ["-rel.tar", "SHA256SUMS"])


def readme_check():
    """The README's console example that tells valid, invalid and error apart, as a script."""
    with open(README, encoding="utf-8") as file:
        for block in re.findall(r"^```console\n(.*?)^```$", file.read(), re.MULTILINE | re.DOTALL):
            if 'case "$status:$line"' in block:
                return "\n".join(line[2:] for line in block.splitlines() if line.startswith(("$ ", "> ")))
    raise AssertionError("the README has no three-way check")


class ReadmeCheckTest(unittest.TestCase):
    """Continuous-integration runners run their steps with `bash -e`: a failing
    verify must still reach the `case`."""

    def test_three_outcomes_under_bash_e(self):
        scratch = Scratch()
        self.addCleanup(shutil.rmtree, scratch.folder)
        keys = os.path.join(scratch.folder, "keys")
        shutil.copytree(scratch.template, keys)
        os.rename(os.path.join(keys, "dist", "app-1.0.zip.sig"), os.path.join(scratch.folder, "notes.txt.sig"))
        snippet = readme_check()
        for case, setup, printed in (
                ("valid", "cp keys/dist/app-1.0.zip notes.txt", "valid"),
                ("invalid", "printf 'other\\n' > notes.txt", "invalid"),
                ("error: no such file", "rm -f notes.txt", "error"),
                ("error: a damaged signature", "cp keys/dist/app-1.0.zip notes.txt; echo x >> notes.txt.sig",
                 "error")):
            with self.subTest(case=case):
                scratch.run(setup, scratch.folder, check=True)
                run = scratch.run(snippet, scratch.folder, shell=("bash", "-e"))
                self.assertEqual((run.returncode, run.stdout), (0, printed + "\n"), run.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
