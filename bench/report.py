#!/usr/bin/python3
"""Turns zdrel_bench's JSON output into docs/performance.md and a plot.

    report.py BENCH.json docs/performance.md docs/performance.png

Each call is reported by the median of its repetitions, as a ratio to its
baseline from the same run: get and
newest to one stat of the profile, set to the write path's floor (the same
bytes to a new file, flushed, renamed, the directory flushed), the 1 MB
results also to their 10 KB ones, and peak memory above the empty profile.
"""
import json
import os
import re
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

PRODUCTS = [1, 5, 20, 60]
SIZES = [10240, 1048576]
SIZE_NAMES = {10240: "10 KB", 1048576: "1 MB"}


def load(path):
    with open(path) as file:
        data = json.load(file)
    results = {}
    for run in data["benchmarks"]:
        # The median of the repetitions where there are several, else the one run.
        if run.get("run_type") == "aggregate" and run.get("aggregate_name") != "median":
            continue
        match = re.match(r"BM_([A-Za-z0-9]+)(?:/(.*))?$", run["name"].removesuffix("_median"))
        name, args = match.group(1), match.group(2) or ""
        keys = dict(part.split(":") for part in args.split("/") if ":" in part)
        ns = run["real_time"] * {"ns": 1, "us": 1e3, "ms": 1e6}[run["time_unit"]]
        # The index rows have one argument, whether the names differ only in the case bit;
        # the peers' rows of keys by turns and of the first gets after a change, the keys or the gets.
        first = next((keys[name] for name in ("products", "case_bit_names", "keys", "gets") if name in keys), 0)
        results[(name, int(first), int(keys.get("bytes", 0)))] = (ns, run)
    return data["context"], results


def microseconds(ns):
    return f"{ns / 1000:.2f} µs"


STARTUP_BEGIN = "<!-- start-up: written by scripts/run-startup-benchmark -->"
PEERS_BEGIN = "<!-- peers: written by bench/peer_report.py -->"


def call_rows(results, calls, label=""):
    """Table rows of each call against its baseline, with the 1 MB result's growth over 10 KB."""
    rows = []
    for name, baseline_name, baseline in calls:
        shown = name.removesuffix("Desktop").removesuffix("Rising")
        shown = f"`UP_{shown}`" + (", rising" if "Rising" in name else "") + label
        for products in PRODUCTS:
            for size in SIZES:
                ns = results[(name, products, size)][0]
                small = results[(name, products, SIZES[0])][0]
                growth = f"{ns / small:.2f}" if size == SIZES[1] else ""
                rows.append(f"| {shown} | {products} | {SIZE_NAMES[size]} | {microseconds(ns)} | "
                            f"{baseline_name} {microseconds(baseline[(products, size)])} | "
                            f"{ns / baseline[(products, size)]:.2f} | {growth} |")
    return rows


def write_report(context, results, out_md, out_png):
    stat = {(p, s): results[("Stat", p, s)][0] for p in PRODUCTS for s in SIZES}
    floor = {(p, s): results[("WriteFloor", p, s)][0] for p in PRODUCTS for s in SIZES}
    lines = [
        "# What a call costs",
        "",
        "Made by `bench/report.py` from one run of `scripts/run-benchmarks` "
        f"({context.get('date', '')}, {context.get('num_cpus', '?')} CPUs at "
        f"{context.get('mhz_per_cpu', '?')} MHz). Every figure is the median wall time of the "
        "call's repetitions (run interleaved with every other benchmark's, in random order) and "
        "its ratio to a baseline measured in the same run: one `stat` of the profile for reads, the write "
        "path's floor (the same bytes written to a new file, flushed, renamed over the profile, the "
        "directory flushed) for writes.",
        "",
        "| call | products | profile | time | baseline | ratio | 1 MB / 10 KB |",
        "|---|---|---|---|---|---|---|",
    ]
    lines += call_rows(results, (("GetSpecificString", "stat", stat), ("GetNewestString", "stat", stat),
                                 ("SetSpecificString", "write floor", floor)))
    lines += ["", "The newest query again, on profiles where each product's value is a second newer than "
              "the one listed before it, so that every product is a candidate whose enrolment the walk "
              "must check and whose value it keeps (the table above: values written at once, the "
              "first listed the newest):", "",
              "| call | products | profile | time | baseline | ratio |", "|---|---|---|---|---|---|"]
    for products in PRODUCTS:
        for size in SIZES:
            ns = results[("GetNewestStringRising", products, size)][0]
            lines.append(f"| `UP_GetNewestString`, rising | {products} | {SIZE_NAMES[size]} | {microseconds(ns)} | "
                         f"stat {microseconds(stat[(products, size)])} | {ns / stat[(products, size)]:.2f} |")
    lines += ["", "In a desktop session's environment: the same calls in a process of 60 variables as a "
              "desktop login leaves them, `HOME` the 26th among them and `ZDREL_PROFILE_DIR` absent, so "
              "that every call finds the profile in `$HOME/.config` (the tables above set "
              "`ZDREL_PROFILE_DIR` in the benchmark's own, smaller environment):", "",
              "| call | products | profile | time | baseline | ratio | 1 MB / 10 KB |",
              "|---|---|---|---|---|---|---|"]
    lines += call_rows(results, (("GetSpecificStringDesktop", "stat", stat), ("GetNewestStringDesktop", "stat", stat),
                                 ("GetNewestStringRisingDesktop", "stat", stat),
                                 ("SetSpecificStringDesktop", "write floor", floor)), ", desktop")
    own, desktop = results[("ProfilePath", 0, 0)][0], results[("ProfilePathDesktop", 0, 0)][0]
    lines += ["", "Finding where the profile lies, alone (part of every call above): "
              f"{own:.0f} ns with `ZDREL_PROFILE_DIR` set in the benchmark's environment of "
              f"{context.get('environment_variables', '?')} variables, {desktop:.0f} ns in the desktop "
              "session's from `HOME`."]
    if ("IndexNames", 0, 0) in results and ("IndexNames", 1, 0) in results:
        ordinary, case_bit = results[("IndexNames", 0, 0)][0], results[("IndexNames", 1, 0)][0]
        lines += ["", "Indexing a profile of 100,000 names made of `@` and `` ` `` alone (names that differ only "
                  f"in the bit of a letter's case): {case_bit / 1e6:.1f} ms, against {ordinary / 1e6:.1f} ms "
                  f"for as many ordinary names of the same length, {case_bit / ordinary:.2f} times as long."]
    lines += ["", "One open-read-close of the whole profile, for comparison:", "",
              "| profile | open-read-close | stat |", "|---|---|---|"]
    for size in SIZES:
        lines.append(f"| {SIZE_NAMES[size]} | {microseconds(results[('OpenReadClose', 20, size)][0])} | "
                     f"{microseconds(stat[(20, size)])} |")
    peaks = {size: results[("PeakMemory", 0, size)][1]["peak_rss_kb"] for size in [0] + SIZES}
    lines += ["", "Peak resident memory of a process that makes ten newest queries (20 products):", "",
              "| profile | peak | above the empty profile |", "|---|---|---|"]
    for size in [0] + SIZES:
        name = SIZE_NAMES.get(size, "empty")
        lines.append(f"| {name} | {peaks[size] / 1024:.1f} MB | {(peaks[size] - peaks[0]) / 1024:.2f} MB |")
    lines += ["", "![newest-query time against products and profile size](performance.png)", ""]
    # The start-up section (scripts/run-startup-benchmark) and the peers'
    # (bench/peer_report.py) are other runs': kept as they stand.
    kept = ""
    if os.path.exists(out_md):
        with open(out_md) as file:
            old = file.read()
        starts = [old.index(marker) for marker in (STARTUP_BEGIN, PEERS_BEGIN) if marker in old]
        if starts:
            kept = "\n" + old[min(starts):]
    with open(out_md, "w") as file:
        file.write("\n".join(lines) + kept)

    figure, (by_products, by_size) = plt.subplots(1, 2, figsize=(10, 4))
    for size in SIZES:
        by_products.plot(PRODUCTS, [results[("GetNewestString", p, size)][0] / 1000 for p in PRODUCTS],
                         marker="o", label=SIZE_NAMES[size])
        by_products.plot(PRODUCTS, [results[("GetNewestStringRising", p, size)][0] / 1000 for p in PRODUCTS],
                         marker="x", linestyle="--", label=f"{SIZE_NAMES[size]}, rising")
    by_products.set_xlabel("enrolled products")
    by_products.set_ylabel("UP_GetNewestString, µs")
    by_products.set_title("against products")
    by_products.legend()
    for products in PRODUCTS:
        by_size.plot([s / 1024 for s in SIZES], [results[("GetNewestString", products, s)][0] / 1000 for s in SIZES],
                     marker="o", label=f"{products} products")
    by_size.set_xscale("log")
    by_size.set_xlabel("profile size, KB")
    by_size.set_title("against profile size")
    by_size.legend()
    figure.tight_layout()
    figure.savefig(out_png, dpi=100)


if __name__ == "__main__":
    context, results = load(sys.argv[1])
    write_report(context, results, sys.argv[2], sys.argv[3])
