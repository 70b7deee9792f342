#!/usr/bin/env python3
# SPDX-License-Identifier: ISC
"""The Windows DLL's boundary, read off its PE headers.

- It exports exactly the functions the header declares, every one named
  quillmar_*: nothing of nettle, GMP, the C++ runtime or our core, which are
  linked in statically and would all leave the DLL if nothing were marked.
- The .def beside it names the DLL (MSVC's `lib /def:` takes the DLL's name
  from it) and lists the same exports.
- It loads no DLL but Windows' own: the runtimes are inside.

    windows_dll_test.py DLL DEF HEADER
"""
import re
import struct
import sys

# What the DLL may load: libraries of every Windows. Shell32 comes with the
# platform code that the program shares (its command line); the DLL never
# calls it.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "bcrypt.dll", "advapi32.dll", "shell32.dll"}


class PeImage:
    """The export and import tables of a PE32+ image, read from its headers.

    Read directly rather than from `objdump -p`, whose layout of the export
    table changed between binutils releases (Debian 12's and 13's differ)."""

    def __init__(self, path):
        self.data = open(path, "rb").read()
        if self.data[:2] != b"MZ":
            raise ValueError(f"{path}: no MZ header")
        pe = self.u32(0x3C)
        if self.data[pe:pe + 4] != b"PE\0\0":
            raise ValueError(f"{path}: no PE signature")
        sections, optional_size = self.u16(pe + 6), self.u16(pe + 20)
        optional = pe + 24
        if self.u16(optional) != 0x20B:
            raise ValueError(f"{path}: not a PE32+ image")
        directories = self.u32(optional + 108)
        # Where each data directory starts (export table 0, import table 1).
        self.directory = [self.u32(optional + 112 + 8 * i) for i in range(min(directories, 16))]
        table = optional + optional_size
        # (virtual address, file offset, size in the file) of each section
        self.sections = [(self.u32(at + 12), self.u32(at + 20), self.u32(at + 16))
                         for at in range(table, table + 40 * sections, 40)]

    def u16(self, at):
        return struct.unpack_from("<H", self.data, at)[0]

    def u32(self, at):
        return struct.unpack_from("<I", self.data, at)[0]

    def offset(self, rva):
        for address, raw, raw_size in self.sections:
            if address <= rva < address + raw_size:
                return raw + rva - address
        raise ValueError(f"address {rva:#x} lies in no section's bytes")

    def string(self, rva):
        at = self.offset(rva)
        end = self.data.index(b"\0", at)
        return self.data[at:end].decode("ascii")

    def exports(self):
        rva = self.directory[0]
        if rva == 0:
            return []
        table = self.offset(rva)
        count, names = self.u32(table + 24), self.u32(table + 32)
        return [self.string(self.u32(self.offset(names) + 4 * i)) for i in range(count)]

    def imports(self):
        rva = self.directory[1]
        found = []
        at = self.offset(rva) if rva else None
        while at is not None and any(self.data[at:at + 20]):
            found.append(self.string(self.u32(at + 12)))
            at += 20
        return found


def pe_tables(dll):
    image = PeImage(dll)
    return image.exports(), image.imports()


def declared(header):
    text = open(header, encoding="utf-8").read()
    return re.findall(r"QUILLMAR_RECEIVER_API\s+[^;(#]*?\b(quillmar_\w+)\s*\(", text)


def def_file(path):
    lines = [line.strip() for line in open(path, encoding="ascii") if line.strip()]
    library = re.fullmatch(r'LIBRARY\s+"?([^"\s]+)"?', lines[0]) if lines else None
    if len(lines) < 2 or library is None or lines[1] != "EXPORTS":
        return None, []
    return library.group(1), [line.split()[0] for line in lines[2:]]


def main():
    dll, def_path, header = sys.argv[1:4]
    try:
        exports, imports = pe_tables(dll)
    except (OSError, ValueError, struct.error) as error:
        print(f"{dll}: its PE headers cannot be read: {error}")
        return 1
    api = declared(header)
    problems = []
    if not api:
        problems.append(f"no function declared in {header}")
    foreign = [name for name in exports if not name.startswith("quillmar_")]
    if foreign:
        problems.append(f"exported beyond the interface ({len(foreign)}): {' '.join(foreign[:20])}")
    if sorted(exports) != sorted(api):
        missing = sorted(set(api) - set(exports))
        extra = sorted(set(exports) - set(api))
        problems.append(f"exports differ from the header: missing {missing}, not declared {extra}")
    library, listed = def_file(def_path)
    name = dll.replace("\\", "/").rsplit("/", 1)[-1]
    if library != name:
        problems.append(f"the .def names the DLL {library!r}, not {name!r}")
    if sorted(listed) != sorted(exports):
        problems.append(f"the .def lists {sorted(listed)}, the DLL exports {sorted(exports)}")
    loaded = [dll_name for dll_name in imports if dll_name.lower() not in SYSTEM_DLLS]
    if loaded:
        problems.append(f"loads DLLs that are not Windows' own: {' '.join(loaded)}")
    for problem in problems:
        print(problem)
    if problems:
        return 1
    print(f"{name}: exports the {len(api)} functions of the header and nothing else; "
          f"loads only {' '.join(sorted(set(imports)))}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
