#!/usr/bin/env python3
"""The layer check against small trees: what it lets through and what it refuses."""
import pathlib
import subprocess
import sys
import tempfile

CHECK = pathlib.Path(__file__).resolve().parents[2] / "cmake" / "check_layers.py"
RULES = "core: \nrules: core\nserver: core rules\n"

CASES = [
    # (file, its text, whether the check passes)
    ("server/a.cpp", '#include "server/b.h"\n#include "rules/r.h"\n#include "core/c.h"\n', True),
    ("server/a.cpp", '#include "a.h"\n#include <QString>\n#include "gtest/x.h"\n', True),
    ("rules/r.cpp", '#include "server/public.h"\n', False),
    ("core/c.h", '  #  include "rules/r.h"\n', False),
    ("server/a.cpp", '#include "../core/c.h"\n', False),
    ("server/sub/a.h", '#include "rules/r.h"\n', True),
]


def run(path, text):
    with tempfile.TemporaryDirectory() as folder:
        root = pathlib.Path(folder)
        (root / "layers.txt").write_text(RULES)
        target = root / "src" / path
        target.parent.mkdir(parents=True)
        target.write_text(text)
        return subprocess.run([sys.executable, CHECK, root / "layers.txt", root / "src"],
                              capture_output=True, text=True)


def main():
    failures = 0
    for path, text, passes in CASES:
        result = run(path, text)
        if (result.returncode == 0) != passes:
            failures += 1
            print(f"{path} {text!r}: status {result.returncode}, expected {'0' if passes else '1'}\n{result.stderr}")
        elif not passes and path not in result.stderr:
            failures += 1
            print(f"{path}: the refusal does not name the file: {result.stderr!r}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
