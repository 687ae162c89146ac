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
import time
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
    "lookup_10000_dlsym_vs_registry": "the same walk of 10,000 names through `dlsym`, against the registry",
    "lookup_10000_unordered_map_vs_registry": "through a `std::unordered_map<std::string, T*>`, against the registry",
    "lookup_10000_qhash_vs_registry": "through a `QHash<QString, T*>` (its keys made beforehand), against the registry",
    "executedoc_start_vs_spawn": "`executeDoc` starting a program, against `posix_spawn` of it",
    "invoke_cost_growth": "per-call cost (against a reference run beside it) of the last ten of 100 windows of 100,000 calls, against windows 2 to 11",
    "contended_8_threads_vs_1": "per-call time of each of N threads calling `getAge` on one shared instance, a context per call, against one thread",
    "contended_threads": "N: the threads of that figure (the cores, up to 8)",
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
        if name.endswith(("_kb", "allocations", "_threads")):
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
    return [("windows_host_list_vs_qt_floor",
             statistics.median(times["host"]) / statistics.median(times["floor"]), 1.10)]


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
    figures.append(("first_start_100_new_libraries_vs_cached", many["wall"], 3.0))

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
    figures.append(("shell_per_line_vs_floor", like["per_line"], 1.5))
    figures.append(("shell_per_line_vs_getline_loop", loop["per_line"], None))
    figures.append(("shell_per_line_ns", like["a_ns_per_line"], None))
    figures.append(("shell_floor_per_line_ns", like["b_ns_per_line"], None))

    contended = counters["Contended8ThreadsVs1"]
    figures.append(("contended_threads", max(contended["threads"]), None))
    figures.append(("contended_each_thread_ns", statistics.median(contended["each_thread_ns"]), None))
    figures.append(("contended_one_thread_ns", statistics.median(contended["one_thread_ns"]), None))
    alternatives = counters["LookupAgainstAlternatives"]
    for other in ("dlsym", "unordered_map", "qhash"):
        # The counter is the registry's time over theirs.
        figures.append((f"lookup_10000_{other}_vs_registry",
                        1 / statistics.median(alternatives[f"vs_{other}"]), None))
    for size in (5, 1000, 10000, 30000, 100000):
        ns = statistics.median(counters[f"LookupBySize/{size}"]["ns"])
        figures.append((f"lookup_ns_{size}_names", ns, None))

    figures.extend(windows_figures())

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
