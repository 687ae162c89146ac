#!/usr/bin/env python3
"""Runs the benchmarks of a build and prints each figure against its goal.

In-process figures are the median ratio of adjacent pairs (A, then its floor B, then A, ...)
measured inside method_bench, in each of five processes (a process's floor can land on a slower
or faster memory layout); a figure is the median of the five, printed with their spread, and is
judged on it. A median that misses its goal while some process met it is "too noisy to judge" (a
slow stretch of the machine), not a miss. The contention figure is judged only when at least
four threads ran at the same time. Whole-process figures run A and B alternately, each a fresh
process. Values are compared with their goals unrounded. Exits 0 when every figure meets its
goal, 1 when one misses, 2 when none misses but one could not be judged. With --markdown FILE,
the run's table also replaces the one between the "figures: begin" and "figures: end" comments
of FILE.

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
import time
from pathlib import Path

build = Path(sys.argv[1])
markdown = Path(sys.argv[3]) if len(sys.argv) == 4 and sys.argv[2] == "--markdown" else None
if len(sys.argv) != 2 and markdown is None:
    sys.exit("usage: figures.py BUILD_DIR [--markdown FILE]")
bin_dir = build / "bin"
library = next((build / "lib").rglob("orvex/liborvexmethods.so"))
processes = 5  # method_bench runs, for the in-process figures
least_overlap = 4  # threads that must run at once for the contention figure to be judged

# name, benchmark, counter, goal (<=), or None for a figure without a goal
IN_PROCESS = [
    ("invoke_by_name_vs_direct", "InvokeByNameVsDirect", "ratio", 1.30),
    ("getage_vs_floor", "GetAgeVsFloor", "ratio", 1.35),
    ("myprint_vs_floor", "MyPrintVsFloor", "ratio", 1.10),
    ("lookup_shuffled_10000_vs_5", "LookupShuffled10000Vs5", "ratio", 1.50),
    ("executedoc_start_vs_spawn", "ExecuteDocStartVsSpawn", "ratio", 1.30),
    ("invoke_cost_growth", "InvokeCostGrowth", "ratio", 1.05),
    ("contended_8_threads_vs_1", "Contended8ThreadsVs1", "ratio", 3.0),
]

# What each figure compares, for the table.
MEANING = {
    "invoke_by_name_vs_direct": "`getAge` found by name for each call, against the same call on the object",
    "getage_vs_floor": "`getAge`, against one lookup of \"age\" and one copy into a result, the result read alike",
    "getage_allocations": "heap allocations per `getAge` call",
    "myprint_vs_floor": "`myPrint`, against the same line written by hand",
    "lookup_shuffled_10000_vs_5": "lookups in a registry of 10,000 names, in a random order, each key chosen by the previous answer, against the same walk in a registry of 5",
    "lookup_dlsym_vs_registry": "the same walk through `dlsym`, against the registry",
    "lookup_unordered_map_vs_registry": "through a `std::unordered_map<std::string, T*>`, against the registry",
    "lookup_qhash_vs_registry": "through a `QHash<QString, T*>` (its keys made beforehand), against the registry",
    "lookup_qhash_bytes_vs_registry": "through a `QHash<QByteArray, T*>` (each key a view of its bytes), against the registry",
    "lookup_absl_vs_registry": "through an `absl::flat_hash_map<std::string, T*>`, against the registry",
    "lookup_registry_vs_absl": "the registry's walk, against `absl::flat_hash_map`'s",
    "executedoc_start_vs_spawn": "`executeDoc` starting a program, against `posix_spawn` of it, each side reaping its programs as they end",
    "invoke_cost_growth": "per-call cost (against a reference run beside it) of the last ten of 100 windows of 100,000 calls, against windows 2 to 11",
    "contended_8_threads_vs_1": "per-call time of each of N threads calling `getAge` on one shared instance, a context per call, against one thread",
    "contended_threads": "N: the threads of that figure (the cores, up to 8)",
    "contended_overlap": "how many of the N threads ran at the same time, on average (their processor time over the wall time); the contention figure is judged from 4",
    "contended_each_thread_ns": "ns per call of each of the N threads",
    "contended_one_thread_ns": "ns per call of the one thread",
    "host_list_vs_qt_floor": "`orvex-host list`, whole process, against a Qt program that loads the library and prints the names",
    "windows_host_list_vs_qt_floor": "`orvex-host.exe list` under 32-bit Wine, whole process started through `wine-run`, against the same Qt program built for Windows (medians of 31 starts each, alternately)",
    "host_list_rss_vs_qt_floor": "its peak resident memory",
    "host_list_pss_vs_qt_floor": "its proportional set size at exit",
    "host_list_first_start_vs_cached": "`orvex-host list` with its library new to it (probed first), against the same start with the probe's verdict cached",
    "first_start_100_new_libraries_vs_cached": "`orvex-host list` with a hundred libraries new to it (probed in one process), against the same start with their verdicts cached",
    "memory_per_method_library_pss_kb": "kB of proportional set size that loading the method library adds to `orvex-host list`",
    "memory_per_method_library_rss_kb": "the same, of peak resident memory",
    "window_first_show_vs_bare": "a fresh process to the hello window's first expose (offscreen), through the library, against the same window built by hand",
    "shell_per_line_vs_floor": "cost per `invoke NO.ORVEX.ZEL.getAge` line of `orvex-host shell` (from runs of 100,000 and 1,100,000 lines), against a floor doing the same work per line",
    "shell_per_line_vs_getline_loop": "the same, against a tuned `std::getline` loop doing that work",
    "shell_per_line_ns": "ns per line of `orvex-host shell`",
    "shell_floor_per_line_ns": "ns per line of the floor",
}


def meaning(name):
    size = re.fullmatch(r"lookup_ns_(\d+)_names", name)
    if size:
        return f"ns per lookup, the walk through a registry of {int(size[1]):,} names"
    peer = re.fullmatch(r"lookup_(\d+)_(.+)", name)
    if peer:
        return f"{int(peer[1]):,} names: " + MEANING["lookup_" + peer[2]]
    return MEANING[name]


def machine():
    """The processor and the number of cores, as Linux reports them."""
    model = "unknown processor"
    for line in Path("/proc/cpuinfo").read_text().splitlines():
        if line.startswith("model name"):
            model = line.split(":", 1)[1].strip()
            break
    return f"{model}, {os.cpu_count()} cores"


class Figure:
    """A figure's value; with `values`, the five processes' own, whose median it is."""

    def __init__(self, name, value, goal, values=None, judged=True):
        self.name, self.value, self.goal, self.values, self.judged = name, value, goal, values, judged

    def verdict(self):
        """'met', 'missed', 'too noisy to judge', 'not judged', or None without a goal."""
        if self.goal is None:
            return None
        if not self.judged:
            return "not judged"
        if self.value <= self.goal:
            return "met"
        if self.values is not None and min(self.values) <= self.goal:
            return "too noisy to judge"
        return "missed"

    def spread(self):
        return "" if self.values is None else f"{min(self.values):.3f} to {max(self.values):.3f}"


def median_of(name, values, goal, judged=True):
    return Figure(name, statistics.median(values), goal, values, judged)


def write_markdown(path, figures):
    rows = ["| Figure | Value | Spread | Goal | Met | What it compares |",
            "|---|---|---|---|---|---|"]
    for f in figures:
        if f.name.endswith(("_kb", "allocations", "_threads")):
            shown = f"{f.value:.0f}"
        else:
            shown = f"{f.value:.3f}" if f.goal is not None else f"{f.value:.2f}"
        if f.goal is None:
            rows.append(f"| `{f.name}` | {shown} | {f.spread()} | none | | {meaning(f.name)} |")
        else:
            met = {"met": "yes", "missed": "no"}.get(f.verdict(), f.verdict())
            rows.append(f"| `{f.name}` | {shown} | {f.spread()} | <= {f.goal} | {met} "
                        f"| {meaning(f.name)} |")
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


def process_pair(a, b, rounds=41, pss=False, lines=None):
    command = [str(bin_dir / "process_bench"), str(rounds)]
    if lines is not None:
        command += ["--lines"] + lines
    if pss:
        command += ["--pss", str(next(build.rglob("libpss_probe.so")))]
    out = subprocess.run(command + ["--"] + a + ["--"] + b, check=True, capture_output=True,
                         text=True, env={"PATH": "/usr/bin:/bin", "XDG_CACHE_HOME": verdicts}).stdout
    return {k: float(v) for k, v in (line.split() for line in out.splitlines())}


def windows_figures():
    """The Windows build's start-up, under Wine, when there is one (scripts/test --windows makes
    it): `orvex-host.exe list` against the Qt floor that loads the library the same way, each
    started through wine-run as a user starts it, alternately, with one Wine server up for all."""
    windows = build.parent / "windows"
    wine_run = windows / "tests" / "windows" / "wine-run"
    host = windows / "bin" / "orvex-host.exe"
    floor = windows / "bin" / "qt_floor.exe"
    if not (wine_run.exists() and host.exists() and floor.exists()):
        print("windows_host_list_vs_qt_floor: not measured (no Windows build in "
              f"{windows})", file=sys.stderr)
        return []
    dll = "Z:" + str((windows / "lib" / "orvex" / "liborvexmethods.dll").resolve())
    env = dict(os.environ, ORVEX_WINE_TIMEOUT="120")
    quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL, "env": env}
    subprocess.run([str(wine_run), "--start"], check=True, **quiet)
    try:
        # The verdict for the method library is made once, before the timed starts.
        subprocess.run([str(wine_run), str(host), "list"], check=True, **quiet)
        times = {"host": [], "floor": []}
        for _ in range(31):
            for key, command in (("host", [str(host), "list"]), ("floor", [str(floor), dll])):
                start = time.perf_counter()
                subprocess.run([str(wine_run)] + command, check=True, **quiet)
                times[key].append(time.perf_counter() - start)
    finally:
        subprocess.run([str(wine_run), "--stop"], **quiet)
    return [Figure("windows_host_list_vs_qt_floor",
                   statistics.median(times["host"]) / statistics.median(times["floor"]), 1.10)]


def main():
    counters = method_bench()
    figures = []
    # Contention shows only where the threads ran at the same time.
    overlap = statistics.median(counters["Contended8ThreadsVs1"]["overlap"])
    for name, bench, counter, goal in IN_PROCESS:
        judged = bench != "Contended8ThreadsVs1" or overlap >= least_overlap
        figures.append(median_of(name, counters[bench][counter], goal, judged))
    figures.insert(2, Figure("getage_allocations",
                             max(counters["GetAgeAllocations"]["allocations_per_call"]), 0))

    listing = process_pair([str(bin_dir / "orvex-host"), "list"],
                           [str(bin_dir / "qt_floor"), str(library)], pss=True)
    figures.append(Figure("host_list_vs_qt_floor", listing["wall"], 1.05))
    figures.append(Figure("host_list_rss_vs_qt_floor", listing["rss"], 1.05))
    figures.append(Figure("host_list_pss_vs_qt_floor", listing["pss"], 1.05))
    # A library's first start: no verdict can be kept (the cache folder cannot be made), so each
    # start probes, against starts that find the verdict.
    env = "/usr/bin/env"
    first = process_pair([env, "XDG_CACHE_HOME=/proc/orvex-no-cache", str(bin_dir / "orvex-host"),
                          "list"],
                         [env, "XDG_CACHE_HOME=" + verdicts, str(bin_dir / "orvex-host"), "list"])
    figures.append(Figure("host_list_first_start_vs_cached", first["wall"], None))
    # A first start with a hundred new libraries (probed in one process), against the same start
    # with their verdicts cached.
    with tempfile.TemporaryDirectory() as folder:
        copy = next(build.rglob("libbench_copy.so"))
        for i in range(100):
            shutil.copy(copy, Path(folder) / f"lib{i:03}.so")
        host = [str(bin_dir / "orvex-host"), "--library", folder, "list"]
        subprocess.run([env, "XDG_CACHE_HOME=" + verdicts] + host, check=True,
                       capture_output=True)
        many = process_pair([env, "XDG_CACHE_HOME=/proc/orvex-no-cache"] + host,
                            [env, "XDG_CACHE_HOME=" + verdicts] + host, 21)
    figures.append(Figure("first_start_100_new_libraries_vs_cached", many["wall"], 3.0))

    # What one method library costs in memory: the host listing it, against the host loading
    # nothing (its own code, the tools and utility libraries it brings, its five objects).
    loaded = process_pair([str(bin_dir / "orvex-host"), "list"],
                          [str(bin_dir / "orvex-host"), "--no-default-libraries", "list"], 21,
                          pss=True)
    figures.append(Figure("memory_per_method_library_pss_kb", loaded["pss_more_kb"], None))
    figures.append(Figure("memory_per_method_library_rss_kb", loaded["rss_more_kb"], None))

    window = process_pair([str(bin_dir / "window_probe"), str(library)],
                          [str(bin_dir / "window_probe"), str(library), "--bare"], 31)
    figures.append(Figure("window_first_show_vs_bare", window["wall"], 1.10))

    # The shell's cost per line, from two input sizes: the start-up cancels.
    with tempfile.TemporaryDirectory() as folder:
        sizes = []
        for count in (100000, 1100000):
            path = Path(folder) / f"{count}.orvex"
            path.write_text("int age 42\n" + "invoke NO.ORVEX.ZEL.getAge\n" * count)
            sizes.append(str(path))
        host = [str(bin_dir / "orvex-host"), "shell"]
        floor = [str(bin_dir / "shell_floor"), str(library)]
        like = process_pair(host, floor, 21, lines=sizes)
        loop = process_pair(host, [str(bin_dir / "shell_floor"), "--getline", str(library)], 21,
                            lines=sizes)
    figures.append(Figure("shell_per_line_vs_floor", like["per_line"], 1.5))
    figures.append(Figure("shell_per_line_vs_getline_loop", loop["per_line"], None))
    figures.append(Figure("shell_per_line_ns", like["a_ns_per_line"], None))
    figures.append(Figure("shell_floor_per_line_ns", like["b_ns_per_line"], None))

    contended = counters["Contended8ThreadsVs1"]
    figures.append(Figure("contended_threads", max(contended["threads"]), None))
    figures.append(median_of("contended_overlap", contended["overlap"], None))
    figures.append(median_of("contended_each_thread_ns", contended["each_thread_ns"], None))
    figures.append(median_of("contended_one_thread_ns", contended["one_thread_ns"], None))
    for size in (10000, 100000):
        alternatives = counters[f"LookupAgainstAlternatives/{size}"]
        for other in ("dlsym", "unordered_map", "absl", "qhash", "qhash_bytes"):
            if f"vs_{other}" in alternatives:
                # The counter is the registry's time over theirs.
                figures.append(median_of(f"lookup_{size}_{other}_vs_registry",
                                         [1 / v for v in alternatives[f"vs_{other}"]], None))
        # The registry no slower than absl::flat_hash_map, at each size: its time over absl's.
        figures.append(median_of(f"lookup_{size}_registry_vs_absl", alternatives["vs_absl"], 1.0))
    for size in (5, 1000, 10000, 30000, 100000):
        figures.append(median_of(f"lookup_ns_{size}_names", counters[f"LookupBySize/{size}"]["ns"],
                                 None))

    figures.extend(windows_figures())

    outcomes = []
    for f in figures:
        spread = f", spread {f.spread()}" if f.spread() else ""
        if f.goal is None:
            print(f"{f.name}: {f.value:.2f} (no goal{spread})")
            continue
        verdict = f.verdict()
        outcomes.append(verdict)
        mark = {"met": "", "missed": "  MISSED"}.get(verdict, f"  {verdict.upper()}")
        print(f"{f.name}: {f.value:.3f} (goal <= {f.goal}{spread}){mark}")
    if overlap < least_overlap:
        print(f"contended_8_threads_vs_1: not judged: {overlap:.1f} threads ran at the same time, "
              f"fewer than {least_overlap}")
    noisy = outcomes.count("too noisy to judge")
    if noisy:
        print(f"{noisy} figure(s) too noisy to judge: some processes met the goal, the median did "
              "not (a slow stretch of the machine); run again")
    if markdown is not None:
        write_markdown(markdown, figures)
    if "missed" in outcomes:
        return 1
    return 2 if noisy or "not judged" in outcomes else 0


if __name__ == "__main__":
    sys.exit(main())
