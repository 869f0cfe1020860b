#!/usr/bin/env python3
"""Fails when a file of src/<library>/ includes a header of a library it does not link.

Usage: check_layers.py RULES SRC

RULES has a line "library: linked library ..." for each library (written by cmake/layers.cmake from
the libraries' direct links); SRC is the src/ folder. An include "other/x.h" of a file in
src/<library>/ is allowed when other is the library itself or one it links; an include that climbs
out of its folder ("../") is never allowed. Includes of names that are not libraries of src/ (Qt,
the system) are not looked at.
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def main():
    rules_file, source = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    allowed = {}
    for line in rules_file.read_text().splitlines():
        library, _, linked = line.partition(":")
        allowed[library.strip()] = set(linked.split()) | {library.strip()}
    faults = []
    for library, may in sorted(allowed.items()):
        for path in sorted((source / library).rglob("*")):
            if path.suffix not in (".h", ".cpp", ".mm"):
                continue
            for number, text in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
                match = INCLUDE.match(text)
                if not match:
                    continue
                name = match.group(1)
                where = f"{path.relative_to(source.parent)}:{number}"
                if name.startswith("../") or "/../" in name:
                    faults.append(f'{where}: "{name}" climbs out of its folder; name it from src/')
                    continue
                first = name.split("/", 1)[0] if "/" in name else library
                if first in allowed and first not in may:
                    faults.append(f'{where}: lumarest_{library} includes "{name}" but does not link '
                                  f'lumarest_{first}')
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
