#!/usr/bin/env python3
"""Writes the declarations of the exported functions into each binding.

The one description is src/interface/signatures.list; each binding keeps its
declarations between a BEGIN GENERATED and an END GENERATED line, and the
hand-written layer around them (buffers grown, optional outputs, results as
the language has them) stays as it is.

    bindings/generate.py           rewrite the declarations
    bindings/generate.py --check   fail, with a diff, when one is out of date
"""
import difflib
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
SIGNATURES = ROOT / "src" / "interface" / "signatures.list"
EXPORTS = ROOT / "src" / "interface" / "exports.list"

# Bytes each kind takes on the 32-bit x86 stack: the __stdcall decoration
# that exports.list records.
X86_ARGUMENT_BYTES = {"int32": 4, "uint32": 4, "double": 8, "text": 4, "buffer": 4,
                      "length": 4, "out-int32": 4, "out-uint32": 4, "out-double": 4}


def read_signatures(path=SIGNATURES):
    """[(name, [(kind, optional, argument_name)])] in the list's order."""
    functions = []
    for line in path.read_text().splitlines():
        if not line.strip() or line.startswith("#"):
            continue
        name, _, rest = line.partition(" ")
        arguments = []
        for argument in rest.split(","):
            kind, argument_name = argument.split()
            optional = kind.endswith("?")
            kind = kind.rstrip("?")
            if kind not in X86_ARGUMENT_BYTES:
                raise SystemExit(f"{path.name}: {name}: unknown kind {kind!r}")
            arguments.append((kind, optional, argument_name))
        functions.append((name, arguments))
    return functions


def read_exports(path=EXPORTS):
    """{name: (ordinal, x86 argument bytes)}"""
    exports = {}
    for line in path.read_text().splitlines():
        match = re.fullmatch(r"(\d+) +(\w+) +(\d+)", line)
        if match:
            exports[match[2]] = (int(match[1]), int(match[3]))
    return exports


def check_against_exports(functions, exports):
    names = [name for name, _ in functions]
    if sorted(names) != sorted(exports):
        raise SystemExit(f"signatures.list names {sorted(names)}, exports.list {sorted(exports)}")
    for name, arguments in functions:
        size = sum(X86_ARGUMENT_BYTES[kind] for kind, _, _ in arguments)
        if size != exports[name][1]:
            raise SystemExit(f"{name}: {size} argument bytes here, {exports[name][1]} in exports.list")


def pascal_case(name):
    return "".join(part.capitalize() for part in name.split("_"))


def camel_case(name):
    text = pascal_case(name)
    return text[0].lower() + text[1:]


# C#: the optional timestamp is declared twice, as `out uint` and as an
# IntPtr that takes IntPtr.Zero, since an out parameter cannot be null. A
# function that reads texts is declared with them as strings, which the
# runtime converts (to the ANSI code page on Windows, refusing a character
# the code page lacks rather than storing a look-alike, but to UTF-8 under
# Mono and .NET elsewhere), and again with them as zero-terminated byte
# arrays, which the layer fills in the profile's code page itself.
CSHARP_TYPES = {"int32": "int", "uint32": "uint", "double": "double", "text": "string",
                "buffer": "byte[]", "length": "int", "out-int32": "out int",
                "out-uint32": "out uint", "out-double": "out double"}


def csharp(functions):
    lines = []
    for name, arguments in functions:
        text_types = ["string"] + (["byte[]"] if any(kind == "text" for kind, _, _ in arguments) else [])
        skips = [False] + ([True] if any(kind.startswith("out-") and optional
                                         for kind, optional, _ in arguments) else [])
        for text_type in text_types:
            for skip in skips:
                parameters = []
                for kind, optional, arg in arguments:
                    if kind == "text":
                        csharp_type = text_type
                    elif kind.startswith("out-") and optional and skip:
                        csharp_type = "IntPtr"
                    else:
                        csharp_type = CSHARP_TYPES[kind]
                    parameters.append(f"{csharp_type} {camel_case(arg)}")
                lines.append("        [DllImport(Library, CharSet = CharSet.Ansi, "
                             "CallingConvention = CallingConvention.Winapi, ExactSpelling = true, "
                             "BestFitMapping = false, ThrowOnUnmappableChar = true)]")
                lines.append(f"        public static extern int {name}({', '.join(parameters)});")
    return lines


PASCAL_TYPES = {"int32": "LongInt", "uint32": "Cardinal", "double": "Double", "text": "PAnsiChar",
                "buffer": "PAnsiChar", "length": "LongInt", "out-int32": "out LongInt",
                "out-uint32": "out Cardinal", "out-double": "out Double"}
PASCAL_OPTIONAL_TYPES = {"out-uint32": "PCardinal"}


def pascal(functions):
    lines = []
    for name, arguments in functions:
        parameters = []
        for kind, optional, arg in arguments:
            pascal_type = PASCAL_OPTIONAL_TYPES.get(kind, PASCAL_TYPES[kind]) if optional else PASCAL_TYPES[kind]
            modifier, _, bare_type = pascal_type.rpartition(" ")
            parameters.append(f"{modifier + ' ' if modifier else ''}{pascal_case(arg)}: {bare_type}")
        lines.append(f"function {name}({'; '.join(parameters)}): LongInt;")
        lines.append(f"  {{$IFDEF WIN32}}stdcall{{$ELSE}}cdecl{{$ENDIF}}; external ZDrel32Library name '{name}';")
    return lines


PYTHON_TYPES = {"int32": "c_int32", "uint32": "c_uint32", "double": "c_double", "text": "c_char_p",
                "buffer": "c_char_p", "length": "c_int32", "out-int32": "POINTER(c_int32)",
                "out-uint32": "POINTER(c_uint32)", "out-double": "POINTER(c_double)"}


def python(functions):
    lines = ["_SIGNATURES = {"]
    for name, arguments in functions:
        types = ", ".join(PYTHON_TYPES[kind] for kind, _, _ in arguments)
        lines.append(f"    {name!r}: ({types},),")
    lines.append("}")
    return lines


# Visual Basic passes a String ByVal as a pointer to an ANSI copy (and
# vbNullString as a null pointer); a Long ByRef as a pointer to it. The
# optional timestamp is a pointer by value: VarPtr(timestamp), or 0.
VB_TYPES = {"int32": "ByVal {} As Long", "uint32": "ByVal {} As Long", "double": "ByVal {} As Double",
            "text": "ByVal {} As String", "buffer": "ByVal {} As String", "length": "ByVal {} As Long",
            "out-int32": "ByRef {} As Long", "out-uint32": "ByRef {} As Long",
            "out-double": "ByRef {} As Double"}
VB_OPTIONAL_TYPES = {"out-uint32": "ByVal {} As {}"}


def visual_basic_declarations(functions, ptr_safe):
    lines = []
    for name, arguments in functions:
        parameters = []
        for kind, optional, arg in arguments:
            if optional and kind in VB_OPTIONAL_TYPES:
                parameters.append(VB_OPTIONAL_TYPES[kind].format(camel_case(arg), "LongPtr" if ptr_safe else "Long"))
            else:
                parameters.append(VB_TYPES[kind].format(camel_case(arg)))
        declare = "Public Declare PtrSafe Function" if ptr_safe else "Public Declare Function"
        head = f"    {declare} {name} Lib \"ZDREL32.dll\" ("
        lines.append(head + ", ".join(parameters) + ") As Long")
    return lines


def visual_basic(functions):
    return (["#If VBA7 Then"] + visual_basic_declarations(functions, True) +
            ["#Else"] + visual_basic_declarations(functions, False) + ["#End If"])


# binding file, its comment lead, its line end, the writer of its declarations
BINDINGS = [
    ("bindings/csharp/ZDrel32.cs", "        //", "\n", csharp),
    ("bindings/pascal/zdrel32.pas", "{", "\n", pascal),
    ("bindings/python/zdrel32/__init__.py", "#", "\n", python),
    # Visual Basic's editor reads and writes CRLF.
    ("bindings/vb/ZDREL32.bas", "'", "\r\n", visual_basic),
]


def with_declarations(text, lead, line_end, declarations):
    close = " }" if lead == "{" else ""
    begin = f"{lead} BEGIN GENERATED from src/interface/signatures.list by bindings/generate.py{close}"
    end = f"{lead} END GENERATED{close}"
    lines = text.split(line_end)
    try:
        first, last = lines.index(begin), lines.index(end)
    except ValueError:
        raise SystemExit(f"no line {begin!r} and {end!r}")
    return line_end.join(lines[:first + 1] + declarations + lines[last:])


def main(arguments):
    check = arguments == ["--check"]
    functions = read_signatures()
    check_against_exports(functions, read_exports())
    stale = False
    for relative, lead, line_end, writer in BINDINGS:
        path = ROOT / relative
        old = path.read_bytes().decode("utf-8")
        new = with_declarations(old, lead, line_end, writer(functions))
        if old == new:
            continue
        if check:
            stale = True
            sys.stdout.writelines(difflib.unified_diff(old.splitlines(True), new.splitlines(True),
                                                       relative, relative + " (generated)"))
        else:
            path.write_bytes(new.encode("utf-8"))
            print(f"wrote {relative}")
    if stale:
        print("bindings are out of date: run bindings/generate.py", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
