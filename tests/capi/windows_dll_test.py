#!/usr/bin/env python3
# SPDX-License-Identifier: ISC
"""The Windows DLL's boundary, read off its PE headers with mingw's objdump.

- It exports exactly the functions the header declares, every one named
  quillmar_*: nothing of nettle, GMP, the C++ runtime or our core, which are
  linked in statically and would all leave the DLL if nothing were marked.
- The .def beside it names the DLL (MSVC's `lib /def:` takes the DLL's name
  from it) and lists the same exports.
- It loads no DLL but Windows' own: the runtimes are inside.

    windows_dll_test.py DLL DEF HEADER
"""
import re
import subprocess
import sys

# What the DLL may load: libraries of every Windows. Shell32 comes with the
# platform code that the program shares (its command line); the DLL never
# calls it.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "bcrypt.dll", "advapi32.dll", "shell32.dll"}


def pe_tables(dll):
    text = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", dll], check=True,
                          capture_output=True, text=True).stdout
    exports = []
    in_names = False
    for line in text.splitlines():
        if line.startswith("[Ordinal/Name Pointer] Table"):
            in_names = True
            continue
        if in_names:
            match = re.match(r"\s*\[\s*\d+\]\s+(\S+)$", line)
            if not match:
                break
            exports.append(match.group(1))
    imports = re.findall(r"^\s*DLL Name: (\S+)$", text, re.M)
    return exports, imports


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
    exports, imports = pe_tables(dll)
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
