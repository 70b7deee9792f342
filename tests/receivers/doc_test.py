# SPDX-License-Identifier: ISC
"""The receivers guide shows the examples' code and nothing else: every code
block is, byte for byte, the file named by the link just above it, and every
example file is shown or linked, so the guide cannot drift from what the
tests run.

Usage: doc_test.py GUIDE EXAMPLES_DIR
"""

import os
import re
import sys
import unittest

GUIDE, EXAMPLES = (os.path.abspath(arg) for arg in sys.argv[1:3])

FENCE = re.compile(r"^```[a-z]*\n(.*?)^```$", re.MULTILINE | re.DOTALL)
# The paragraph before a block: a link to the file, then a colon.
NAMED_BY = re.compile(r"\]\(([^)\s]+)\):\n\n$")


def code_blocks(text):
    """(path the block names or None, the block's text) for every fenced block."""
    for block in FENCE.finditer(text):
        named = NAMED_BY.search(text, 0, block.start())
        yield (named.group(1) if named else None), block.group(1)


class GuideTest(unittest.TestCase):
    def setUp(self):
        with open(GUIDE, encoding="utf-8") as guide:
            self.text = guide.read()
        self.folder = os.path.dirname(GUIDE)

    def test_every_code_block_is_the_file_it_names(self):
        blocks = list(code_blocks(self.text))
        self.assertTrue(blocks)
        for index, (named, code) in enumerate(blocks):
            with self.subTest(block=index + 1, file=named):
                self.assertIsNotNone(named, "a code block without a link to its file just above it")
                with open(os.path.join(self.folder, named), encoding="utf-8") as file:
                    self.assertEqual(code, file.read())

    def test_every_example_file_is_shown_or_linked(self):
        links = {os.path.normpath(os.path.join(self.folder, link))
                 for link in re.findall(r"\]\(([^)\s]+)\)", self.text)}
        for folder, folders, names in os.walk(EXAMPLES):
            folders[:] = [name for name in folders if name != "__pycache__"]
            for name in names:
                path = os.path.join(folder, name)
                with self.subTest(file=os.path.relpath(path, EXAMPLES)):
                    self.assertIn(path, links)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
