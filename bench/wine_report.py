#!/usr/bin/python3
"""Writes the Windows module's rows under Wine into docs/performance.md.

    wine_report.py docs/performance.md COUNT ROUNDS WINE_VERSION RUN [RUN ...]

Each RUN is the output of one `concurrent_profile_user cost COUNT ROUNDS`
of the 32-bit module under Wine: the medians of ROUNDS rounds of each row,
the rows taken in turn (the order reversed every other round), so that a
call and the bare service it is held against are timed across the same
stretch of a shared machine. The section goes between its markers (at the
page's end the first time), the rest of the page kept as it stands.
"""
import datetime
import sys

import marked_section  # bench/marked_section.py, beside this file

BEGIN = "<!-- wine: written by scripts/run-benchmarks -->"
END = "<!-- end of wine -->"


def load(path):
    figures = {}
    with open(path) as file:
        for line in file:
            parts = line.replace("\r", "").split()
            if len(parts) == 2:
                figures[parts[0]] = float(parts[1])
    return figures


def spread(values, unit=""):
    low, high = min(values), max(values)
    return f"{low:,.0f}{unit}" if f"{low:.0f}" == f"{high:.0f}" else f"{low:,.0f}–{high:,.0f}{unit}"


def ratios(values):
    low, high = min(values), max(values)
    return f"{low:.2f}×" if f"{low:.2f}" == f"{high:.2f}" else f"{low:.2f}–{high:.2f}×"


def section(runs, count, rounds, wine_version):
    def column(key):
        return [run[key] for run in runs]

    def met(values, goal):
        return "yes" if max(values) <= goal else ("**no**" if min(values) > goal else "in some runs")

    rows = [("module set", "set-us", "the bare atomic write through the service", "bare-write-us",
             "set-per-bare-write", 1.2),
            ("module set", "set-us", "the same bare write, the directory flushed after its rename",
             "bare-write-flushed-us", "set-per-bare-write-flushed", None),
            ("module get, two keys by turns", "get-us", "the service's read of the same keys", "service-read-us",
             "get-per-service-read", 1.5)]
    lines = [BEGIN, "## The Windows module under Wine", "",
             f"Written by `scripts/run-benchmarks` ({datetime.datetime.now(datetime.timezone.utc).isoformat(timespec='seconds')}, "
             f"{wine_version}, the 32-bit module): {len(runs)} runs of `concurrent_profile_user cost {count} {rounds}` "
             f"({rounds} rounds of {count} calls of each row, the rows taken in turn and the order reversed every "
             "other round, the median round of each row), alone on the profile of a throwaway prefix. The bare "
             "atomic write is what a write must do at least to be atomic: a copy of the profile, the service's "
             "edit of the copy, its flush, its rename over the profile. Where the runs differ, the range is given.",
             "", "| row | module | held against | ratio | goal | met |", "|---|---|---|---|---|---|"]
    for name, ours, against_name, against, ratio, goal in rows:
        values = column(ratio)
        lines.append(f"| {name} | {spread(column(ours), ' µs')} | {against_name} {spread(column(against), ' µs')} | "
                     f"{ratios(values)} | {'' if goal is None else f'≤ {goal:g}×'} | "
                     f"{'' if goal is None else met(values, goal)} |")
    lines.append(f"| module newest query, two keys by turns | {spread(column('newest-us'), ' µs')} | | | | |")
    lines.append(END)
    return "\n".join(lines) + "\n"


def main():
    out_md, count, rounds, wine_version = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
    runs = [load(path) for path in sys.argv[5:]]
    new = section(runs, count, rounds, wine_version)
    print(new)
    marked_section.write_section(out_md, new, BEGIN, END)


if __name__ == "__main__":
    main()
