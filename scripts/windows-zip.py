#!/usr/bin/env python3
# SPDX-License-Identifier: ISC
"""Writes a Windows download: a zip of quillmar.exe, the README and the
licenses, or of the C library's DLL, import library, .def and headers.

Members come in a fixed order with one fixed date (SOURCE_DATE_EPOCH) and fixed
attributes, so the same inputs always give the same bytes. A FILE is stored
under its own name at the top, a NAME=FILE under NAME (folders with /).

    scripts/windows-zip.py OUTPUT.zip FILE|NAME=FILE...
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
        for argument in files:
            name, named, path = argument.partition("=")
            if not named:
                name, path = os.path.basename(argument), argument
            with open(path, "rb") as source:
                data = source.read()
            entry = zipfile.ZipInfo(name, date_time=date)
            # Made on Unix with a regular file's usual mode, so that unzip
            # there gives rw-r--r-- rather than its rw------- for no mode;
            # Windows reads the same entry as a plain file.
            entry.create_system = 3
            entry.external_attr = 0o100644 << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(entry, data, compresslevel=9)
    os.replace(output + ".tmp", output)


if __name__ == "__main__":
    main()
