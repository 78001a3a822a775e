#!/usr/bin/python3
"""Writes the note on the run, the machine's load, at the end of docs/performance.md.

    run_note.py docs/performance.md LOAD_BEFORE LOAD_AFTER CPUS [NOTE]

LOAD_BEFORE and LOAD_AFTER are /proc/loadavg's three figures when the
benchmarks began and when they ended; NOTE is the caller's word on what
else ran. The note goes between its markers, the rest of the page kept.
"""
import sys

import marked_section  # bench/marked_section.py, beside this file

BEGIN = "<!-- run note: written by scripts/run-benchmarks -->"
END = "<!-- end of run note -->"


def main():
    out_md, before, after, cpus = sys.argv[1:5]
    said = sys.argv[5] if len(sys.argv) > 5 else ""
    lines = [BEGIN, "## The machine during the run", "",
             f"Load averages (1, 5 and 15 minutes) on {cpus} CPUs: {before} when the benchmarks began, "
             f"{after} when they ended. Every row and the peer or floor beside it are medians of repetitions "
             "run interleaved in random order (the Wine rows: rounds taken in turn), so that what else ran "
             "weighed on both sides of a ratio alike; the absolute times carry it."]
    if said:
        lines += ["", said]
    lines.append(END)
    new = "\n".join(lines) + "\n"
    marked_section.write_section(out_md, new, BEGIN, END)


if __name__ == "__main__":
    main()
