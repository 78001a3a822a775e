#!/usr/bin/env python3
"""Every test of a build carries a label, and the label root goes to exactly
the tests that skip without root (ZDREL_SKIP_UNLESS_ROOT in their body, or
in the script a test runs), so that `ctest -L` and `ctest -LE root` select
what they say.

    check_labels.py CTEST BUILD_DIR TESTS_SOURCE_DIR
"""
import json
import pathlib
import re
import subprocess
import sys


def labelled(ctest, build):
    shown = subprocess.run([ctest, "--show-only=json-v1", "--test-dir", build],
                           check=True, capture_output=True, text=True).stdout
    tests = {}
    scripts = {}
    for test in json.loads(shown)["tests"]:
        labels = next((p["value"] for p in test.get("properties", []) if p["name"] == "LABELS"), [])
        tests[test["name"]] = set(labels)
        scripts[test["name"]] = [word for word in test.get("command", []) if word.endswith(".sh")]
    return tests, scripts


def scripts_needing_root(scripts):
    """Every test that runs a script which skips without root."""
    return {name for name, paths in scripts.items()
            if any("ZDREL_SKIP_UNLESS_ROOT" in pathlib.Path(path).read_text() for path in paths)}


def needing_root(sources):
    """Suite.Name of every test whose body calls ZDREL_SKIP_UNLESS_ROOT."""
    found = set()
    for source in sorted(pathlib.Path(sources).glob("*.cpp")):
        text = source.read_text()
        heads = list(re.finditer(r"^TEST(?:_F|_P)?\((\w+), *(\w+)\)", text, flags=re.M))
        for head, following in zip(heads, heads[1:] + [None]):
            body = text[head.end():following.start() if following else len(text)]
            if "ZDREL_SKIP_UNLESS_ROOT(" in body:
                found.add(f"{head.group(1)}.{head.group(2)}")
    return found


def main(ctest, build, sources):
    tests, scripts = labelled(ctest, build)
    problems = [f"{name}: no label" for name, labels in sorted(tests.items()) if not labels]
    root = {name for name, labels in tests.items() if "root" in labels}
    # Only those of this build: the Windows builds have none of the layer's tests.
    needs = (needing_root(sources) & set(tests)) | scripts_needing_root(scripts)
    problems += [f"{name}: skips without root but is not labelled root" for name in sorted(needs - root)]
    problems += [f"{name}: labelled root but does not skip without it" for name in sorted(root - needs)]
    for problem in problems:
        print(problem)
    if not problems:
        print(f"{len(tests)} tests, each labelled; {len(root)} need root")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
