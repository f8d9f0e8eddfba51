#!/usr/bin/env python3
"""python_overhead.py TIME_ANALYSIS DATAFILE [--replications N] [--calls N] [--rounds N]
[--limit RATIO]

Times quilmera.fit(..., replications=N, threads=1) on DATAFILE's arrays against the
library's own analyse() (TIME_ANALYSIS, bench/time_analysis.cpp) on the same data with the
same options, and prints both and their ratio. Each round times CALLS calls of each, one
after the other. A side's figure is its fastest call over all rounds: the work of a call
is the same every time, and what other processes on the machine do can only add to it, so
the fastest calls compare the two sides' own costs; the medians are printed beside them.
Both run on the same one core.
Exits 1 when the ratio of the fastest calls exceeds --limit.

The module's time includes everything a caller pays: converting and checking the arrays,
the analysis, and building the result with its replicate arrays.
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

import quilmera


def library_times(program, path, replications, calls):
    run = subprocess.run([program, path, str(replications), "1", str(calls)],
                         capture_output=True, text=True, check=True)
    return [float(line) for line in run.stdout.split()]


def module_times(data, replications, calls):
    levels, trials, positive = list(map(float, data.levels)), list(map(int, data.trials)), \
        list(map(int, data.positive))
    times = []
    for _ in range(calls):
        start = time.perf_counter()
        result = quilmera.fit(levels, trials, positive, data.criterion,
                              replications=replications, threads=1)
        _ = result.replicates
        times.append(time.perf_counter() - start)
    assert result.status == "ok"
    return times


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("time_analysis")
    parser.add_argument("data_file")
    parser.add_argument("--replications", type=int, default=1000)
    parser.add_argument("--calls", type=int, default=50)
    parser.add_argument("--rounds", type=int, default=10)
    parser.add_argument("--limit", type=float, default=None)
    args = parser.parse_args()

    # Both sides on one core (the time program inherits the affinity), so neither gains or
    # loses by where the scheduler puts it.
    os.sched_setaffinity(0, {max(os.sched_getaffinity(0))})
    data = quilmera.read_data_file(args.data_file)
    module_times(data, args.replications, 5)  # warm up: imports, caches, page faults
    library, module = [], []
    for _ in range(args.rounds):
        library += library_times(args.time_analysis, args.data_file, args.replications,
                                 args.calls)
        module += module_times(data, args.replications, args.calls)
    ratio = min(module) / min(library)
    print(f"{len(data)} levels, {args.replications} replications, 1 thread, "
          f"{args.rounds} rounds of {args.calls} calls each")
    print(f"library analyse(): fastest {min(library) * 1e3:.3f} ms, "
          f"median {statistics.median(library) * 1e3:.3f} ms")
    print(f"quilmera.fit():    fastest {min(module) * 1e3:.3f} ms, "
          f"median {statistics.median(module) * 1e3:.3f} ms")
    print(f"ratio:             {ratio:.3f} (fastest), "
          f"{statistics.median(module) / statistics.median(library):.3f} (median)")
    if args.limit is not None and ratio > args.limit:
        print(f"the module takes more than {args.limit} times the library's time")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
