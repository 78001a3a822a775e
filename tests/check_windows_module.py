"""Checks ZDREL32.dll as built: export table, imports, version resource.

    check_windows_module.py MODULE [x86|x64]
"""
import sys

import pefile

EXPECTED_EXPORTS = {
    1: "WEP", 2: "UP_RegisterProduct", 3: "UP_SetSpecificString", 4: "UP_GetSpecificString",
    7: "UP_UnRegisterProduct", 9: "UP_GetNewestString", 10: "UP_GetNewestDate",
    11: "UP_GetNewestDouble", 12: "UP_GetSpecificDate", 13: "UP_GetSpecificDouble",
    14: "UP_SetSpecificDate", 15: "UP_SetSpecificDouble", 16: "UP_TimestampIsNewer",
}
EXPECTED_IMPORTS = {"kernel32.dll", "msvcrt.dll"}
EXPECTED_STRINGS = {"FileVersion": "1.34", "ProductVersion": "1.34",
                    "OriginalFilename": "ZANDUREL.DLL"}


MACHINES = {"x86": "IMAGE_FILE_MACHINE_I386", "x64": "IMAGE_FILE_MACHINE_AMD64"}


def check(path, architecture):
    problems = []
    pe = pefile.PE(path)
    if pe.FILE_HEADER.Machine != pefile.MACHINE_TYPE[MACHINES[architecture]]:
        problems.append(f"not an {architecture} module")
    if not pe.is_dll():
        problems.append("not a DLL")
    if pe.FILE_HEADER.TimeDateStamp != 0:
        problems.append("a link time stamp makes the build irreproducible")

    exports = pe.DIRECTORY_ENTRY_EXPORT
    if exports.name != b"ZDREL32.dll":
        problems.append(f"module name {exports.name!r}")
    if exports.struct.Base != 1:
        problems.append(f"ordinal base {exports.struct.Base}")
    found = {symbol.ordinal: symbol.name.decode() if symbol.name else None
             for symbol in exports.symbols if symbol.address}
    if found != EXPECTED_EXPORTS:
        problems.append(f"exports {sorted(found.items())}")

    imports = {entry.dll.decode().lower() for entry in pe.DIRECTORY_ENTRY_IMPORT}
    if imports != EXPECTED_IMPORTS:
        problems.append(f"imports {sorted(imports)}")

    fixed = pe.VS_FIXEDFILEINFO[0]
    versions = (fixed.FileVersionMS, fixed.FileVersionLS, fixed.ProductVersionMS, fixed.ProductVersionLS)
    if versions != (0x00010003, 0x00040000, 0x00010003, 0x00040000):
        problems.append(f"fixed version {[hex(v) for v in versions]}")
    tables = {}
    translations = []
    for info in pe.FileInfo[0]:
        if info.Key == b"StringFileInfo":
            for table in info.StringTable:
                tables[table.LangID.decode().upper()] = {
                    k.decode(): v.decode() for k, v in table.entries.items()}
        elif info.Key == b"VarFileInfo":
            for var in info.Var:
                translations.append(var.entry.get(b"Translation"))
    if list(tables) != ["040904E4"]:
        problems.append(f"string blocks {list(tables)}")
    strings = tables.get("040904E4", {})
    for key, value in EXPECTED_STRINGS.items():
        if strings.get(key) != value:
            problems.append(f"{key} is {strings.get(key)!r}, not {value!r}")
    if [str(t, "ascii") if isinstance(t, bytes) else t for t in translations] != ["0x0409 0x04e4"]:
        problems.append(f"translations {translations}")
    return problems


if __name__ == "__main__":
    problems = check(sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else "x86")
    for problem in problems:
        print("ZDREL32.dll:", problem)
    if not problems:
        print("ZDREL32.dll: exports, imports and version resource as expected")
        print("exports:", " ".join(f"{ordinal}={name}" for ordinal, name in sorted(EXPECTED_EXPORTS.items())))
    sys.exit(1 if problems else 0)
