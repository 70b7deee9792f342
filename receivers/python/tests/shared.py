# SPDX-License-Identifier: ISC
"""The shared cases in receivers/testdata, which every receiver package judges alike."""

import json
import os

TESTDATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testdata")


def path(relative):
    return os.path.join(TESTDATA, relative)


def cases(table):
    with open(path(table), encoding="utf-8") as file:
        return json.load(file)["cases"]


def read(relative):
    with open(path(relative), "rb") as file:
        return file.read()


def timestamp_of(row):
    kind = row["timestamp_type"]
    return row["timestamp"] if kind == "text" else float(row["timestamp"]) if kind == "float" else int(row["timestamp"])


def state_bytes(text, timestamp):
    """A state_cases.json state, with its placeholders filled in for the switch's time stamp."""
    if text is None:
        return None
    text = text.replace("{older}", str(timestamp - 100)).replace("{switch-1}", str(timestamp - 1))
    return text.replace("{switch}", str(timestamp)).encode("latin-1")
