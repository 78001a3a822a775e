#!/usr/bin/python3
"""Turns zdrel_peer_bench's JSON output into the comparison with the peers.

    peer_report.py PEERS.json PEER_BENCH LIBRARY docs/performance.md

Every row is the median of its repetitions from the one run, beside the
best peer's from the same run and the row's floor (one stat, read and
memchr, the write floor). The system calls of one set and of GKeyFile's
save are counted by running PEER_BENCH --syscalls under strace, where
strace is installed; LIBRARY's dependencies are listed with ldd. The
section goes between its markers in the page (at its end the first time),
every other part of the page kept as it stands.
"""
import shutil
import subprocess
import sys

import marked_section  # bench/marked_section.py, beside this file

import report  # bench/report.py, beside this file

BEGIN = "<!-- peers: written by bench/peer_report.py -->"
END = "<!-- end of peers -->"
SMALL, LARGE = 10240, 1048576


def load(path):
    """The medians by (row, argument): the page's own reader, its keys made short."""
    context, results = report.load(path)
    short = {}
    for (name, first, size), (ns, _) in results.items():
        if first and size:  # two arguments (keys or gets, and bytes): by the first, then by size
            short.setdefault((name, first), {})[size] = ns
        else:
            short[(name, first or size)] = ns
    return context, short


def shown(ns):
    if ns >= 1e6:
        return f"{ns / 1e6:.2f} ms"
    return f"{ns / 1e3:.2f} µs" if ns >= 1e3 else f"{ns:.0f} ns"


def syscalls(peer_bench, row, size):
    """The system calls of the one call PEER_BENCH --syscalls makes, or None."""
    if shutil.which("strace") is None:
        return None
    trace = subprocess.run(["strace", "-f", "-o", "/dev/stdout", peer_bench, "--syscalls", row, str(size)],
                           capture_output=True, text=True, check=False).stdout.splitlines()
    begin = next(i for i, line in enumerate(trace) if "zdrel-bench-begin" in line)
    end = next(i for i, line in enumerate(trace) if "zdrel-bench-end" in line)
    return end - begin - 1


def best(results, names, size):
    name = min(names, key=lambda n: results[(n, size)])
    return name, results[(name, size)]


PEER_NAMES = {"KeyFileGet": "GKeyFile + stat cache", "Git2Get": "libgit2 live config",
              "KeyFileColdRead": "GKeyFile", "Git2ColdRead": "libgit2", "InihColdRead": "inih",
              "KeyFileSave": "GKeyFile save", "KeyFileNewest": "a stat-cached GKeyFile walk",
              "ProgramInih": "inih", "ProgramGlib": "GLib"}


def rows(results, peer_bench):
    out = []
    for size, label in ((SMALL, "10 KB"), (LARGE, "1 MB")):
        ours, stat = results[("ZdrelGet", size)], results[("Stat", size)]
        name, theirs = best(results, ("KeyFileGet", "Git2Get"), size)
        out.append((f"steady get, {label}", f"{shown(ours)} ({ours / stat:.2f}× stat)",
                    f"{PEER_NAMES[name]} {shown(theirs)} ({theirs / stat:.2f}× stat)", ours / theirs))
    ours, floor = results[("ZdrelColdRead", LARGE)], results[("ReadScan", LARGE)]
    name, theirs = best(results, ("KeyFileColdRead", "Git2ColdRead", "InihColdRead"), LARGE)
    out.append(("cold read of 1 MB", f"{LARGE / ours * 1e3:.0f} MB/s, {ours / floor:.2f}× read+memchr",
                f"{PEER_NAMES[name]} {LARGE / theirs * 1e3:.0f} MB/s", ours / theirs))
    for size, label in ((SMALL, "10 KB"), (LARGE, "1 MB")):
        ours, floor, theirs = results[("ZdrelSet", size)], results[("WriteFloor", size)], results[("KeyFileSave", size)]
        ours_text = f"{shown(ours)} ({ours / floor:.2f}× the write floor)"
        theirs_text = f"GKeyFile save {shown(theirs)} ({theirs / floor:.2f}×)"
        if size == SMALL:
            own_calls, their_calls = syscalls(peer_bench, "zdrel-set", size), syscalls(peer_bench, "keyfile-save", size)
            if own_calls is not None:
                ours_text += f", {own_calls} system calls"
                theirs_text += f", {their_calls} system calls"
        out.append((f"set, {label}", ours_text, theirs_text, ours / theirs))
    for products in (20, 60):
        ours, theirs, stat = (results[("ZdrelNewest", products)], results[("KeyFileNewest", products)],
                              results[("Stat", SMALL)])
        out.append((f"newest over {products}", f"{shown(ours)} ({ours / stat:.1f}× stat)",
                    f"{PEER_NAMES['KeyFileNewest']} {shown(theirs)} ({theirs / stat:.1f}× stat)", ours / theirs))
    ours = results[("ProgramZdrel", 0)]
    name = min(("ProgramInih", "ProgramGlib"), key=lambda n: results[(n, 0)])
    out.append(("a C program that does one get", shown(ours), f"the same on {PEER_NAMES[name]} "
                f"{shown(results[(name, 0)])}, on GLib {shown(results[('ProgramGlib', 0)])}",
                ours / results[(name, 0)]))
    return out


MEGABYTES = {1048576: "1 MB", 10485760: "10 MB", 62914560: "60 MB", 10240: "10 KB"}


def target_rows(results):
    """What callers meet, each row beside its peer or floor, with the goal set for it.

    Rows are (row, zdrel32, held against, ratio, goal, met): a goal of None
    is a row shown for what it costs, with no goal set."""
    out = []

    def add(row, ours, against_name, against, goal, extra=""):
        ratio = ours / against
        met = "" if goal is None else ("yes" if ratio <= goal else "**no**")
        out.append((row, shown(ours) + extra, f"{against_name} {shown(against)}", ratio,
                    "" if goal is None else f"≤ {goal:g}×", met))

    for keys in (2, 8):
        for size in (SMALL, LARGE):
            add(f"steady get, {keys} keys by turns, {MEGABYTES[size]}", results[("ZdrelGetByTurns", keys)][size],
                "GKeyFile + stat cache", results[("KeyFileGetByTurns", keys)][size], 1.05)
    for products in (1, 10, 100, 1000):
        add(f"newest, 2 keys by turns, over {products:,} product{'s' if products > 1 else ''}", results[("ZdrelNewestByTurns", products)],
            "a stat-cached GKeyFile walk", results[("KeyFileNewestByTurns", products)], None)
    for size in (LARGE, 10485760, 62914560):
        first = results[("ZdrelFirstGets", 1)][size]
        for gets in (2, 10):
            add(f"the first {gets} different gets after a change, {MEGABYTES[size]}",
                results[("ZdrelFirstGets", gets)][size], "one cold first get", first, 1.2)
    for size in (SMALL, LARGE):
        ours = results[("ZdrelGetAfterWrite", size)]
        add(f"a get inside the 20 ms after a write, {MEGABYTES[size]}", ours, "GKeyFile + stat cache",
            results[("KeyFileGetAfterWrite", size)], None,
            f" ({ours / results[('ReadScan', size)]:.2f}× read+memchr)")
    for size in (LARGE, 10485760, 62914560):
        add(f"cold first get, {MEGABYTES[size]}", results[("ZdrelColdRead", size)], "read + memchr",
            results[("ReadScan", size)], 2.0)
        kept = results[("ZdrelFirstGets", 1)][size]
        add(f"cold first get past the step of the file's times, {MEGABYTES[size]}", kept, "read + memchr",
            results[("ReadScan", size)], 2.0)
    for size in (SMALL, LARGE, 10485760, 62914560):
        add(f"set, {MEGABYTES[size]}", results[("ZdrelSet", size)], "the write floor", results[("WriteFloor", size)],
            1.3 if size >= 10485760 else None)
    add("a C program that does one get", results[("ProgramZdrel", 0)], "the same on inih",
        results[("ProgramInih", 0)], 1.0)
    return out


def dependencies(library):
    if shutil.which("ldd") is None:
        return "?"
    listed = subprocess.run(["ldd", library], capture_output=True, text=True, check=False).stdout.split("\n")
    names = [line.split()[0] for line in listed if line.strip() and "vdso" not in line and "ld-linux" not in line]
    return ", ".join(f"`{name}`" for name in names)


def section(context, results, peer_bench, library):
    lines = [BEGIN, "## Beside the libraries a user would pick instead", "",
             f"Made by `bench/peer_report.py` from one run of `zdrel_peer_bench` ({context.get('date', '')}, "
             f"{context.get('num_cpus', '?')} CPUs): the same profile of 20 products for every library, "
             "medians of repetitions run interleaved in random order. GKeyFile is used exactly (loaded "
             "again whenever `stat` shows a change), libgit2's configuration is live (it looks at the "
             "file's `stat` itself, on the same profile in git's syntax), a cold read follows a change "
             "of the file's times, and a gap under 1 means zdrel32 is ahead.", "",
             "| row | zdrel32 | best peer | gap |", "|---|---|---|---|"]
    for row, ours, theirs, gap in rows(results, peer_bench):
        lines.append(f"| {row} | {ours} | {theirs} | {gap:.2f}× |")
    lines += ["", f"`ldd` of the shared library, the dynamic loader left out: {dependencies(library)}.", "",
              "### What callers meet, against the goals", "",
              "The same run. Keys by turns are one product's keys asked in turn (an answer kept for the last key "
              "alone does not serve them); the first gets after a change are of different products whose sections "
              "lie after the filler, timed together once the step of the file's times (20 ms) has passed, and held "
              "against one such first get; a get inside the 20 ms after a write is the second get after another "
              "program changed the file's times, when a version read so soon cannot be kept; a cold first get "
              "follows the change at once and reads a value in the file's last section.", "",
              "| row | zdrel32 | held against | ratio | goal | met |", "|---|---|---|---|---|---|"]
    for row, ours, against, ratio, goal, met in target_rows(results):
        lines.append(f"| {row} | {ours} | {against} | {ratio:.2f}× | {goal} | {met} |")
    lines.append(END)
    return "\n".join(lines) + "\n"


def main():
    context, results = load(sys.argv[1])
    peer_bench, library, out_md = sys.argv[2], sys.argv[3], sys.argv[4]
    new = section(context, results, peer_bench, library)
    print(new)
    marked_section.write_section(out_md, new, BEGIN, END)


if __name__ == "__main__":
    main()
