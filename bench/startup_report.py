#!/usr/bin/env python3
"""The start-up section of docs/performance.md from the rounds of
scripts/run-startup-benchmark: the median time of each command over all
its runs, and its ratio to git config --get's median.

The section lies between two markers, so that the benchmark report of
bench/report.py and this one each keep the other's part of the file.
"""
import datetime
import json
import os
import platform
import statistics
import sys

import marked_section  # bench/marked_section.py, beside this file

BEGIN = "<!-- start-up: written by scripts/run-startup-benchmark -->"
END = "<!-- end of start-up -->"


def section(work, commands, names):
    times = {command: [] for command in commands}
    for entry in sorted(os.listdir(work)):
        if entry.startswith("round-") and entry.endswith(".json"):
            with open(os.path.join(work, entry)) as file:
                for result in json.load(file)["results"]:
                    times[result["command"]].extend(result["times"])
    medians = {command: statistics.median(times[command]) for command in commands}
    baseline = medians[commands[0]]
    rounds = len([e for e in os.listdir(work) if e.startswith("round-")])
    lines = [
        BEGIN,
        "## Start-up of the zdrel tool",
        "",
        f"Made by `scripts/run-startup-benchmark` with hyperfine "
        f"({datetime.datetime.now(datetime.timezone.utc).isoformat(timespec='seconds')}, "
        f"{len(os.sched_getaffinity(0))} CPUs, {platform.release()}): {rounds} rounds of every command in turn, "
        f"the order reversed every other round, {len(times[commands[0]]) // rounds} timed runs of "
        "each a round after a warm-up; the median over all runs of a command, and its ratio to "
        "`git config --get` in a repository of ten sections of ten keys. The profile holds ten "
        "products of ten keys.",
        "",
        "| command | median | runs | ratio to git config --get |",
        "|---|---|---|---|",
    ]
    for command, name in zip(commands, names):
        lines.append(f"| `{name}` | {medians[command] * 1000:.2f} ms | {len(times[command])} | "
                     f"{medians[command] / baseline:.2f} |")
    relocations = os.path.join(work, "relocations.tsv")
    if os.path.exists(relocations):
        lines += ["", "Symbol relocations the dynamic loader makes at start (`LD_DEBUG=statistics`):", "",
                  "| program | relocations |", "|---|---|"]
        with open(relocations) as file:
            for line in file:
                name, count = line.rstrip("\n").split("\t")
                lines.append(f"| `{name}` | {count} |")
    lines.append(END)
    return "\n".join(lines) + "\n"


def main():
    work, out_md, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
    commands = sys.argv[4:4 + count]
    names = sys.argv[4 + count:4 + 2 * count]
    new = section(work, commands, names)
    marked_section.write_section(out_md, new, BEGIN, END)


if __name__ == "__main__":
    main()
