"""ARCHITECTURE.md maps every source file of src/ and tools/ to its room,
names no room that is gone, and lists the entry points.

    check_architecture_map.py SOURCE_DIR

The map is the first code block under "## The rooms". A line that starts
at its left edge with a folder ("src/values/") opens that folder; a line
under it indented by four spaces names one of its rooms first, by the file's
name ("profile_view.cpp") or by the name its files share before their first
dot ("ini_text" for ini_text.h and ini_text.cpp). Deeper lines go on with a
room's description. A file that no room names, or a room that names no
file, makes the map false; each is named, with the line to add or take
out. The section "## Entry points" must name, in backquotes, every export
of the export table, the tool's `main` and the module's `DllMain`.
"""
import pathlib
import re
import sys

MAPPED = ("src", "tools")
# The build's own files are no room's.
NOT_SOURCES = {"CMakeLists.txt"}
ROOM = re.compile(r"^ {4}(\S+)")
FOLDER = re.compile(r"^(\S+/)(?:\s|$)")


def section(text, title):
    """The text under a heading "## title", up to the next such heading."""
    match = re.search(rf"^## {re.escape(title)}\s*$(.*?)(?=^## |\Z)", text, flags=re.M | re.S)
    return match.group(1) if match else None


def rooms(text):
    """(folder, name, line number) of every room the map names."""
    rooms_section = re.search(r"^## The rooms\s*$", text, flags=re.M)
    if rooms_section is None:
        return None
    start = text.index("```", rooms_section.end())
    first_line = text.count("\n", 0, start) + 2
    block = text[start:].split("\n", 1)[1].split("```", 1)[0]
    found = []
    folder = None
    for number, line in enumerate(block.splitlines(), first_line):
        opened = FOLDER.match(line)
        if opened:
            folder = opened.group(1)
            continue
        room = ROOM.match(line)
        if room and folder:
            found.append((folder, room.group(1), number))
    return found


def covers(name, file_name):
    return name == file_name or name == file_name.split(".", 1)[0]


def main():
    source_dir = pathlib.Path(sys.argv[1])
    text = (source_dir / "ARCHITECTURE.md").read_text()
    problems = []
    named = rooms(text)
    if named is None:
        print("ARCHITECTURE.md: no section \"## The rooms\"")
        return 1
    files = sorted(path.relative_to(source_dir) for top in MAPPED for path in (source_dir / top).rglob("*")
                   if path.is_file() and path.name not in NOT_SOURCES)
    unmapped = {}
    for path in files:
        folder = path.parent.as_posix() + "/"
        if not any(room_folder == folder and covers(name, path.name) for room_folder, name, _ in named):
            unmapped.setdefault((folder, path.name.split(".", 1)[0]), []).append(path.name)
    for (folder, stem), names in unmapped.items():
        problems.append(f"{folder}{stem} ({', '.join(names)}): in no room of the map; add under {folder} "
                        f"a line \"    {stem}  what it holds\"")
    for folder, name, number in named:
        if not folder.startswith(tuple(top + "/" for top in MAPPED)):
            continue
        if not any(path.parent.as_posix() + "/" == folder and covers(name, path.name) for path in files):
            problems.append(f"ARCHITECTURE.md:{number}: the room {folder}{name} names no file; take it out")

    entry_points = section(text, "Entry points")
    if entry_points is None:
        problems.append("ARCHITECTURE.md: no section \"## Entry points\"")
    else:
        exports = [line.split()[1] for line in (source_dir / "src/interface/exports.list").read_text().splitlines()
                   if line.strip() and not line.startswith("#")]
        for name in exports + ["main", "DllMain"]:
            if f"`{name}`" not in entry_points:
                problems.append(f"ARCHITECTURE.md: the entry points do not name `{name}`")

    for problem in problems:
        print(problem)
    if not problems:
        print(f"all {len(files)} files of {' and '.join(MAPPED)} in the map's {len(named)} rooms; "
              f"the entry points named")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
