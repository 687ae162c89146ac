#!/usr/bin/env python3
"""Runs the benchmarks of a build and prints each figure against its goal.

In-process figures are the median ratio of adjacent pairs (A, then its floor B, then A, ...)
measured inside method_bench, taken over several processes (a process's floor can land on a
slower or faster memory layout). Whole-process figures run A and B alternately, each a fresh
process. Values are compared with their goals unrounded. Exits 0 when every figure meets its goal,
1 otherwise. With --markdown FILE, the run's table also replaces the one between the
"figures: begin" and "figures: end" comments of FILE.

Usage: figures.py BUILD_DIR [--markdown FILE]
"""
import atexit
import datetime
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

build = Path(sys.argv[1])
markdown = Path(sys.argv[3]) if len(sys.argv) == 4 and sys.argv[2] == "--markdown" else None
if len(sys.argv) != 2 and markdown is None:
    sys.exit("usage: figures.py BUILD_DIR [--markdown FILE]")
bin_dir = build / "bin"
library = next((build / "lib").rglob("orvex/liborvexmethods.so"))
processes = 5  # method_bench runs, for the in-process figures

# name, benchmark, counter, goal (<=), or None for a figure without a goal
IN_PROCESS = [
    ("invoke_by_name_vs_direct", "InvokeByNameVsDirect", "ratio", 1.30),
    ("getage_vs_floor", "GetAgeVsFloor", "ratio", 1.50),
    ("myprint_vs_floor", "MyPrintVsFloor", "ratio", 1.10),
    ("lookup_10000_vs_5", "LookupEveryNameOf10000Vs5", "ratio", 1.20),
    ("executedoc_start_vs_spawn", "ExecuteDocStartVsSpawn", "ratio", 1.30),
    ("invoke_cost_growth", "InvokeCostGrowth", "ratio", 1.10),
]

# What each figure compares, for the table.
MEANING = {
    "invoke_by_name_vs_direct": "`getAge` found by name for each call, against the same call on the object",
    "getage_vs_floor": "`getAge`, against one lookup of \"age\" and one copy into a result",
    "getage_allocations": "heap allocations per `getAge` call",
    "myprint_vs_floor": "`myPrint`, against the same line written by hand",
    "lookup_10000_vs_5": "lookups cycling through all 10,000 names of a registry, against lookups in a registry of 5",
    "executedoc_start_vs_spawn": "`executeDoc` starting a program, against `posix_spawn` of it",
    "invoke_cost_growth": "per-call cost of the last 100,000 of 10,000,000 calls, against the first 100,000",
    "host_list_vs_qt_floor": "`orvex-host list`, whole process, against a Qt program that loads the library and prints the names",
    "host_list_rss_vs_qt_floor": "its peak resident memory",
    "host_list_pss_vs_qt_floor": "its proportional set size at exit",
    "host_list_first_start_vs_cached": "`orvex-host list` with its library new to it (probed first), against the same start with the probe's verdict cached",
    "memory_per_method_library_pss_kb": "kB of proportional set size that loading the method library adds to `orvex-host list`",
    "memory_per_method_library_rss_kb": "the same, of peak resident memory",
    "window_first_show_vs_bare": "a fresh process to the hello window's first expose (offscreen), through the library, against the same window built by hand",
    "shell_throughput_vs_floor": "100,000 `invoke NO.ORVEX.ZEL.getAge` lines through `orvex-host shell`, against a line loop that loads the library and answers each line",
    "shell_vs_bare_line_loop": "the same, against a line loop that loads nothing",
    "getage_8_threads_shared_instance_ns": "ns per call, eight threads calling `getAge` on one shared instance",
    "getage_1_thread_ns": "ns per call on one thread",
}


def meaning(name):
    size = re.fullmatch(r"lookup_ns_(\d+)_names", name)
    if size:
        return f"ns per lookup, cycling through every name of a registry of {int(size[1]):,}"
    return MEANING[name]


def machine():
    """The processor and the number of cores, as Linux reports them."""
    model = "unknown processor"
    for line in Path("/proc/cpuinfo").read_text().splitlines():
        if line.startswith("model name"):
            model = line.split(":", 1)[1].strip()
            break
    return f"{model}, {os.cpu_count()} cores"


def write_markdown(path, figures):
    rows = ["| Figure | Value | Goal | Met | What it compares |", "|---|---|---|---|---|"]
    for name, value, goal in figures:
        if name.endswith(("_kb", "allocations")):
            shown = f"{value:.0f}"
        else:
            shown = f"{value:.3f}" if goal is not None else f"{value:.2f}"
        if goal is None:
            rows.append(f"| `{name}` | {shown} | none | | {meaning(name)} |")
        else:
            rows.append(f"| `{name}` | {shown} | <= {goal} | {'yes' if value <= goal else 'no'} "
                        f"| {meaning(name)} |")
    commit = subprocess.run(["git", "rev-parse", "--short", "HEAD"], capture_output=True,
                            text=True, cwd=Path(__file__).parent).stdout.strip() or "unknown"
    table = (f"One run of `scripts/bench`, {datetime.date.today().isoformat()}, commit {commit}, "
             f"on {machine()}:\n\n" + "\n".join(rows) + "\n")
    text = path.read_text()
    begin, end = "<!-- figures: begin -->\n", "<!-- figures: end -->"
    if begin not in text or end not in text:
        sys.exit(f"{path}: no figures: begin and figures: end comments")
    head, rest = text.split(begin, 1)
    path.write_text(head + begin + table + end + rest.split(end, 1)[1])


def method_bench():
    """The counters of every benchmark, over several processes: name -> counter -> [values]."""
    results = {}
    for _ in range(processes):
        out = subprocess.run([str(bin_dir / "method_bench"), "--benchmark_format=json"],
                             check=True, capture_output=True, text=True).stdout
        for b in json.loads(out)["benchmarks"]:
            for key, value in b.items():
                if isinstance(value, float) and key not in ("real_time", "cpu_time"):
                    name = b["run_name"].split("/iterations:")[0]
                    results.setdefault(name, {}).setdefault(key, []).append(value)
    return results


# The hosts' probe verdicts, kept for the run: every start but a library's first takes its verdict
# from here, as a user's host does.
verdicts = tempfile.mkdtemp(prefix="orvex-bench-cache-")
atexit.register(shutil.rmtree, verdicts, ignore_errors=True)


def process_pair(a, b, rounds=41, input_file=None, pss=False):
    command = [str(bin_dir / "process_bench"), str(rounds)]
    if input_file is not None:
        command += ["--input", str(input_file)]
    if pss:
        command += ["--pss", str(next(build.rglob("libpss_probe.so")))]
    out = subprocess.run(command + ["--"] + a + ["--"] + b, check=True, capture_output=True,
                         text=True, env={"PATH": "/usr/bin:/bin", "XDG_CACHE_HOME": verdicts}).stdout
    return {k: float(v) for k, v in (line.split() for line in out.splitlines())}


def main():
    counters = method_bench()
    figures = []
    for name, bench, counter, goal in IN_PROCESS:
        figures.append((name, statistics.median(counters[bench][counter]), goal))
    figures.insert(2, ("getage_allocations",
                       max(counters["GetAgeAllocations"]["allocations_per_call"]), 0))

    listing = process_pair([str(bin_dir / "orvex-host"), "list"],
                           [str(bin_dir / "qt_floor"), str(library)], pss=True)
    figures.append(("host_list_vs_qt_floor", listing["wall"], 1.05))
    figures.append(("host_list_rss_vs_qt_floor", listing["rss"], 1.05))
    figures.append(("host_list_pss_vs_qt_floor", listing["pss"], 1.05))
    # A library's first start: no verdict can be kept (the cache folder cannot be made), so each
    # start probes, against starts that find the verdict.
    env = "/usr/bin/env"
    first = process_pair([env, "XDG_CACHE_HOME=/proc/orvex-no-cache", str(bin_dir / "orvex-host"),
                          "list"],
                         [env, "XDG_CACHE_HOME=" + verdicts, str(bin_dir / "orvex-host"), "list"])
    figures.append(("host_list_first_start_vs_cached", first["wall"], None))

    # What one method library costs in memory: the host listing it, against the host loading
    # nothing (its own code, the tools and utility libraries it brings, its five objects).
    loaded = process_pair([str(bin_dir / "orvex-host"), "list"],
                          [str(bin_dir / "orvex-host"), "--no-default-libraries", "list"], 21,
                          pss=True)
    figures.append(("memory_per_method_library_pss_kb", loaded["pss_more_kb"], None))
    figures.append(("memory_per_method_library_rss_kb", loaded["rss_more_kb"], None))

    window = process_pair([str(bin_dir / "window_probe"), str(library)],
                          [str(bin_dir / "window_probe"), str(library), "--bare"], 31)
    figures.append(("window_first_show_vs_bare", window["wall"], 1.10))

    with tempfile.NamedTemporaryFile("w", suffix=".orvex") as lines:
        lines.write("int age 42\n" + "invoke NO.ORVEX.ZEL.getAge\n" * 100000)
        lines.flush()
        host = [str(bin_dir / "orvex-host"), "shell"]
        like = process_pair(host, [str(bin_dir / "shell_floor"), str(library)], 21, lines.name)
        bare = process_pair(host, [str(bin_dir / "shell_floor")], 21, lines.name)
    figures.append(("shell_throughput_vs_floor", like["wall"], 2.0))
    figures.append(("shell_vs_bare_line_loop", bare["wall"], None))

    eight = statistics.median(counters["SharedInstanceEightThreads"]["ns_per_call"])
    direct = statistics.median(counters["GetAgeVsFloor"]["a_ns"])
    figures.append(("getage_8_threads_shared_instance_ns", eight, None))
    figures.append(("getage_1_thread_ns", direct, None))
    for size in (5, 1000, 10000, 30000, 100000):
        ns = statistics.median(counters[f"LookupBySize/{size}"]["ns"])
        figures.append((f"lookup_ns_{size}_names", ns, None))

    ok = True
    for name, value, goal in figures:
        if goal is None:
            print(f"{name}: {value:.2f} (no goal)")
            continue
        met = value <= goal
        ok = ok and met
        mark = "" if met else "  MISSED"
        print(f"{name}: {value:.3f} (goal <= {goal}){mark}")
    if markdown is not None:
        write_markdown(markdown, figures)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
