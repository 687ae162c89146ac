#!/usr/bin/env python3
"""Runs the benchmarks of a build and prints each figure against its goal.

Each figure is the median of the ratios of repeated pairs, run interleaved, so that drift of the
machine cancels out. Exits 0 when every figure meets its goal, 1 otherwise.
"""
import json
import operator
import statistics
import subprocess
import sys
from pathlib import Path

build = Path(sys.argv[1])
bin_dir = build / "bin"
repetitions = 15

# name, numerator, denominator (Google Benchmark names), goal operator, limit
RATIOS = [
    ("invoke_by_name_vs_direct", "InvokeByName", "InvokeDirect", "<=", 1.30),
    ("getage_vs_floor", "InvokeDirect", "GetAgeFloor", "<=", 1.50),
    ("myprint_vs_floor", "MyPrint", "MyPrintFloor", "<=", 1.10),
    ("lookup_10000_vs_5", "Lookup/10000", "Lookup/5", "<=", 1.20),
    ("executedoc_start_vs_spawn", "ExecuteDocStart/iterations:100", "PosixSpawn/iterations:100",
     "<=", 1.30),
    ("window_first_show_vs_bare", "WindowFirstShow", "BareWindowFirstShow", "<=", 1.10),
    ("invoke_cost_growth", "InvokeCalls/1000000/iterations:1000000",
     "InvokeCalls/1000/iterations:1000", "<=", 1.10),
]
OPS = {"<=": operator.le, "==": operator.eq}


def in_process():
    out = subprocess.run(
        [str(bin_dir / "method_bench"), f"--benchmark_repetitions={repetitions}",
         "--benchmark_enable_random_interleaving=true", "--benchmark_min_time=0.05",
         "--benchmark_format=json"],
        check=True, capture_output=True, text=True).stdout
    runs = {}
    counters = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        name = b["run_name"]
        runs.setdefault(name, {})[b["repetition_index"]] = b["real_time"]
        if "allocations_per_call" in b:
            counters.setdefault(name, []).append(b["allocations_per_call"])
    return runs, counters


def median_ratio(runs, a, b):
    pairs = [runs[a][i] / runs[b][i] for i in runs[a] if i in runs[b]]
    return statistics.median(pairs)


def process_pair(a, b, rounds=41, input_file=None):
    command = [str(bin_dir / "process_bench"), str(rounds)]
    if input_file is not None:
        command += ["--input", str(input_file)]
    out = subprocess.run(command + ["--"] + a + ["--"] + b,
                         check=True, capture_output=True, text=True,
                         env={"PATH": "/usr/bin:/bin"}).stdout
    values = dict(line.split() for line in out.splitlines())
    return float(values["wall"]), float(values["rss"])


def whole_process():
    return process_pair([str(bin_dir / "orvex-host"), "list"], [str(bin_dir / "qt_floor")])


def shell_throughput():
    """100,000 invocations through `orvex-host shell`, against a line loop that writes the same
    answers after the host's fixed work (Qt, the library loaded through the kernel), and against
    the bare line loop."""
    import tempfile
    library = next((build / "lib").rglob("orvex/liborvexmethods.so"))
    with tempfile.NamedTemporaryFile("w", suffix=".orvex") as lines:
        lines.write("int age 42\n" + "invoke NO.ORVEX.ZEL.getAge\n" * 100000)
        lines.flush()
        host = [str(bin_dir / "orvex-host"), "shell"]
        like, _ = process_pair(host, [str(bin_dir / "shell_floor"), str(library)], 21, lines.name)
        bare, _ = process_pair(host, [str(bin_dir / "shell_floor")], 21, lines.name)
    return like, bare


def main():
    runs, counters = in_process()
    figures = []
    for name, a, b, op, limit in RATIOS:
        figures.append((name, median_ratio(runs, a, b), op, limit))
    allocations = max(counters.get("GetAgeAllocations", [1.0]))
    figures.insert(2, ("getage_allocations", allocations, "==", 0))
    wall, rss = whole_process()
    figures.insert(5, ("host_list_vs_qt_floor", wall, "<=", 1.15))
    figures.insert(6, ("host_list_rss_vs_qt_floor", rss, "<=", 1.15))
    like, bare = shell_throughput()
    figures.append(("shell_throughput_vs_floor", like, "<=", 2.0))
    figures.append(("shell_vs_bare_line_loop", bare, None, None))

    ok = True
    for name, value, op, limit in figures:
        if op is None:
            print(f"{name}: {value:.2f} (no goal)")
            continue
        met = OPS[op](round(value, 2) if op == "<=" else value, limit)
        ok = ok and met
        form = ".2f" if op == "<=" else "g"
        print(f"{name}: {value:{form}} (goal {op} {limit:{form}})")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
