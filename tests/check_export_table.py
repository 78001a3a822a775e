#!/usr/bin/env python3
"""The copies of the export table that cannot be written from it name what
it names: src/interface/exports.list is the table (ordinal, name, argument
bytes); the Debian symbols file must list each name under the version node,
and the public header's UP_ORDINAL_ constants must give each its ordinal.
(The .def, the version scripts and the bindings' declarations are written
from the table; the Windows tests keep their own tables, on purpose, as
independent checks of the built module.)

    check_export_table.py SOURCE_DIR
"""
import pathlib
import re
import sys


def table(root):
    rows = re.findall(r"^(\d+) +(\w+) +\d+$", (root / "src/interface/exports.list").read_text(), flags=re.M)
    return {name: int(ordinal) for ordinal, name in rows}


def symbols_file(root):
    text = (root / "packaging/debian/libzdrel32-1.symbols").read_text()
    return set(re.findall(r"^ (\w+)@ZDREL32_1\.0 ", text, flags=re.M)) - {"ZDREL32_1.0"}


def header_ordinals(root):
    """{upper-case name without underscores: ordinal} from UP_ORDINAL_*."""
    text = (root / "include/zdrel32.h").read_text()
    return {name.replace("_", ""): int(value)
            for name, value in re.findall(r"UP_ORDINAL_(\w+) = (\d+)", text)}


def main(root):
    root = pathlib.Path(root)
    exports = table(root)
    problems = []
    listed = symbols_file(root)
    problems += [f"libzdrel32-1.symbols lacks {name}" for name in sorted(set(exports) - listed)]
    problems += [f"libzdrel32-1.symbols lists {name}, which the table lacks" for name in sorted(listed - set(exports))]
    # UP_RegisterProduct is UP_ORDINAL_REGISTER_PRODUCT; WEP is UP_ORDINAL_WEP.
    wanted = {re.sub(r"^UP_", "", name).upper(): ordinal for name, ordinal in exports.items()}
    declared = header_ordinals(root)
    for name in sorted(set(declared) | set(wanted)):
        if declared.get(name) != wanted.get(name):
            problems.append(f"UP_ORDINAL_ for {name}: the header {declared.get(name)}, the table {wanted.get(name)}")
    for problem in problems:
        print(problem)
    if not problems:
        print(f"{len(exports)} exports: the symbols file and the header's ordinals agree with the table")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
