#!/usr/bin/env python3
"""Every binding names exactly the exported functions, each with its number
of arguments, and its generated declarations are those of the description.

Each file is read on its own terms (not through the generator), so that a
hand edit of a declaration, a dropped or an extra one is caught too. The
reference is the header's prototypes; exports.list, the description and,
when given, the shared object's dynamic symbols must name the same.

    check_bindings.py [SHARED_OBJECT]
"""
import ast
import pathlib
import re
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import generate  # noqa: E402

ROOT = generate.ROOT


def count(parameters, separator=","):
    parameters = parameters.strip()
    return 0 if not parameters else len(parameters.split(separator))


def header():
    text = (ROOT / "include" / "zdrel32.h").read_text()
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    return {name: count(parameters) for name, parameters in
            re.findall(r"ZDREL_API int32_t ZDREL_CALL (\w+)\(([^)]*)\);", text)}


def csharp():
    text = (ROOT / "bindings" / "csharp" / "ZDrel32.cs").read_text()
    declared = {}
    for name, parameters in re.findall(r"public static extern int (\w+)\(([^)]*)\);", text):
        # The overloads that skip an optional output keep the count.
        if declared.setdefault(name, count(parameters)) != count(parameters):
            declared[name] = -1
    if text.count("[DllImport(Library, CharSet = CharSet.Ansi, CallingConvention = CallingConvention.Winapi") != \
            len(re.findall(r"static extern", text)):
        raise SystemExit("C#: every declaration imports from ZDREL32.dll, ANSI, Winapi")
    return declared


def pascal():
    text = (ROOT / "bindings" / "pascal" / "zdrel32.pas").read_text()
    declared = {}
    pattern = (r"function (\w+)\(([^)]*)\): LongInt;\s*\{\$IFDEF WIN32\}stdcall\{\$ELSE\}cdecl\{\$ENDIF\};"
               r" external ZDrel32Library name '(\w+)';")
    for name, parameters, exported in re.findall(pattern, text):
        names = [n for group in parameters.split(";") for n in group.split(":")[0].split(",") if n.strip()]
        declared[name] = len(names) if exported == name else -1
    return declared


def python():
    tree = ast.parse((ROOT / "bindings" / "python" / "zdrel32" / "__init__.py").read_text())
    for node in tree.body:
        if isinstance(node, ast.Assign) and getattr(node.targets[0], "id", None) == "_SIGNATURES":
            table = node.value
            return {key.value: len(value.elts) for key, value in zip(table.keys, table.values)}
    raise SystemExit("Python: no _SIGNATURES table")


def visual_basic():
    text = (ROOT / "bindings" / "vb" / "ZDREL32.bas").read_bytes().decode()
    if "\n" in text.replace("\r\n", ""):
        raise SystemExit("Visual Basic: the module's lines end in CRLF")
    branches = text.split("#Else")
    if len(branches) != 2:
        raise SystemExit("Visual Basic: one #If VBA7 branch with PtrSafe, one without")
    forms = []
    for branch, head in zip(branches, ["Declare PtrSafe Function", "Declare Function"]):
        forms.append({name: count(parameters) for name, parameters in
                      re.findall(head + r' (\w+) Lib "ZDREL32\.dll" \(([^)]*)\) As Long', branch)})
    return forms[0] if forms[0] == forms[1] else {"(the two VBA7 branches differ)": 0}


def shared_object(path):
    """The defined dynamic symbols, without their version; version nodes (A) left out."""
    table = subprocess.run(["nm", "-D", "--defined-only", path], check=True, capture_output=True, text=True)
    return sorted({fields[-1].split("@")[0] for fields in map(str.split, table.stdout.splitlines())
                   if fields[-2] != "A"})


def main(arguments):
    reference = header()
    if len(reference) != 13:
        raise SystemExit(f"the header declares {len(reference)} functions, not 13")
    exports = generate.read_exports()
    described = {name: len(parameters) for name, parameters in generate.read_signatures()}
    problems = []
    if sorted(exports) != sorted(reference):
        problems.append(f"exports.list names {sorted(exports)}")
    if described != reference:
        problems.append(f"signatures.list: {described}")
    for language, reader in [("C#", csharp), ("Pascal", pascal), ("Python", python),
                             ("Visual Basic", visual_basic)]:
        declared = reader()
        for name in sorted(set(reference) | set(declared)):
            if name not in declared:
                problems.append(f"{language}: {name} is not declared")
            elif name not in reference:
                problems.append(f"{language}: {name} is no exported function")
            elif declared[name] != reference[name]:
                problems.append(f"{language}: {name} takes {declared[name]} arguments, "
                                f"the header {reference[name]}")
    if arguments:
        exported = shared_object(arguments[0])
        if exported != sorted(reference):
            problems.append(f"{arguments[0]} exports {exported}")
    for problem in problems:
        print(problem)
    if problems:
        return 1
    if generate.main(["--check"]) != 0:
        return 1
    print(f"{len(reference)} functions, named alike with their argument counts in the header, "
          "exports.list, signatures.list and the C#, Pascal, Python and Visual Basic bindings")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
