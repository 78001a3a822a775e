"""Every test the documents cite by name (Suite.Name) is a test that exists.

    check_cited_tests.py SOURCE_DIR

The documents promise behaviour and name the test that shows it; a test
renamed or removed would leave a promise that nothing shows.
"""
import pathlib
import re
import sys

CITATION = re.compile(r"\b([A-Z][A-Za-z0-9]*Test)\.([A-Z][A-Za-z0-9_]*)\b")
DEFINITION = re.compile(r"\bTEST(?:_F|_P)?\(\s*([A-Za-z0-9_]+)\s*,\s*([A-Za-z0-9_]+)\s*\)")


def defined_tests(source_dir):
    tests = set()
    for path in (source_dir / "tests").rglob("*.cpp"):
        tests.update(DEFINITION.findall(path.read_text(errors="replace")))
    return tests


def cited_tests(source_dir):
    documents = [source_dir / "README.md", source_dir / "ARCHITECTURE.md", source_dir / "tests" / "README.md",
                 *sorted((source_dir / "docs").glob("*.md"))]
    for document in documents:
        for number, line in enumerate(document.read_text().splitlines(), 1):
            for suite, name in CITATION.findall(line):
                yield document.relative_to(source_dir), number, suite, name


def main():
    source_dir = pathlib.Path(sys.argv[1])
    tests = defined_tests(source_dir)
    missing = [(document, number, f"{suite}.{name}") for document, number, suite, name in cited_tests(source_dir)
               if (suite, name) not in tests]
    for document, number, test in missing:
        print(f"{document}:{number}: cites {test}, which no test file defines")
    cited = sum(1 for _ in cited_tests(source_dir))
    if not missing:
        print(f"all {cited} citations of tests name tests that exist")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
