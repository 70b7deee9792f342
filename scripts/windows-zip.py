#!/usr/bin/env python3
# SPDX-License-Identifier: ISC
"""Writes the Windows download: a zip of quillmar.exe, the README and the licenses.

Members come in a fixed order with one fixed date (SOURCE_DATE_EPOCH) and fixed
attributes, so the same inputs always give the same bytes.

    scripts/windows-zip.py OUTPUT.zip FILE...
"""
import os
import sys
import time
import zipfile


def zip_date(epoch):
    # A zip entry holds local date and time fields with no zone and no year
    # before 1980; read them as UTC.
    return max(time.gmtime(epoch)[:6], (1980, 1, 1, 0, 0, 0))


def main():
    output, files = sys.argv[1], sys.argv[2:]
    date = zip_date(int(os.environ["SOURCE_DATE_EPOCH"]))
    with zipfile.ZipFile(output + ".tmp", "w") as archive:
        for path in files:
            name = os.path.basename(path)
            with open(path, "rb") as source:
                data = source.read()
            entry = zipfile.ZipInfo(name, date_time=date)
            entry.create_system = 0  # MS-DOS: no Unix owner or mode bits
            entry.external_attr = 0
            entry.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(entry, data, compresslevel=9)
    os.replace(output + ".tmp", output)


if __name__ == "__main__":
    main()
