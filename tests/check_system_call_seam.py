#!/usr/bin/env python3
"""Holds the private-profile layer to its system-call seam.

Every call of a global function (written ::name(...)) in src/privateprofile/
outside system_calls.cpp must be one that system_calls.h names as passing
the seam by, in the file it names: otherwise a failure of that call could
not be made in a test, and the documents' claim that every system call goes
through the seam would be false.

Usage: check_system_call_seam.py SOURCE_DIR
"""
import pathlib
import re
import sys

source = pathlib.Path(sys.argv[1])
layer = source / "src" / "privateprofile"
header = (layer / "system_calls.h").read_text()
# The exceptions as the header lists them: "// - name (file.cpp ...".
allowed = set(re.findall(r"^// - (\w+) in a forked child \((\w+\.cpp)|^// - (\w+) \((\w+\.cpp)", header, re.M))
allowed = {(a or c, b or d) for a, b, c, d in allowed}
if not allowed:
    sys.exit("system_calls.h lists no exceptions in the form '// - name (file.cpp ...)'")

call = re.compile(r"(?<![\w>.:])::([a-z_][a-z0-9_]*)\s*\(")
found = []
for path in sorted(layer.glob("*.[ch]*")):
    if path.name == "system_calls.cpp":
        continue
    for number, line in enumerate(path.read_text().splitlines(), 1):
        code = line.split("//", 1)[0]
        for name in call.findall(code):
            if (name, path.name) not in allowed:
                found.append(f"{path.relative_to(source)}:{number}: ::{name} passes the system-call seam by")
for line in found:
    print(line)
if found:
    sys.exit(f"{len(found)} calls outside system_calls; route them through it or name them in system_calls.h")
print(f"every global call of the layer goes through system_calls, but {sorted(allowed)}")
