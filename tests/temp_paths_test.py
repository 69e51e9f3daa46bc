#!/usr/bin/env python3
"""No test, benchmark or script names a fixed place in the system's temporary folder: each makes
its own (mktemp, the test's temporary folder), so a fresh machine and parallel runs both work."""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
FOLDERS = ["tests", "bench", "scripts", "fuzz", ".ci"]
TEMP_ROOT = "/" + "tmp"  # spelled apart, so this file does not match itself
# An absolute path into the temporary root (or /var/...), alone or followed by a name.
PATH = re.compile(r"(?<![\w.~])(?:/var)?" + re.escape(TEMP_ROOT) + r"(?=/|\b)")
TEXT_SUFFIXES = {".cpp", ".hpp", ".c", ".h", ".py", ".sh", ".txt", ".cmake", ".dict", ""}

faults = []
checked = 0
for folder in FOLDERS:
    for path in sorted((ROOT / folder).rglob("*")):
        if not path.is_file() or path.suffix not in TEXT_SUFFIXES:
            continue
        try:
            text = path.read_text()
        except UnicodeDecodeError:
            continue
        checked += 1
        for number, line in enumerate(text.splitlines(), 1):
            if PATH.search(line):
                faults.append(f"{path.relative_to(ROOT)}:{number}: {line.strip()}")

for f in faults:
    print(f)
print(f"{checked} files checked, {len(faults)} fixed paths into the temporary root")
sys.exit(1 if faults else 0)
