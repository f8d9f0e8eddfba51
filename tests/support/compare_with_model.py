#!/usr/bin/python3
"""Differential test: the program against the independent reference model.

    python3 compare_with_model.py PROGRAM WORK_DIR [--sets N] [--seed S] [--count B]

Generates N random data sets from a fixed seed (levels of either order and spacings from 0.01 to 100,
trial counts from 1 to 1000 so that both the inversion and the BTPE side of the binomial
generator are drawn, proportions from a probit line or at random, criteria inside and
outside (0, 1), single levels), runs the program and reference_model.py on each in
fresh directories of WORK_DIR with the count B, and compares standard output, exit
status and fitted_curve.txt byte for byte. Any difference fails, with the data set kept
in WORK_DIR.
"""

import argparse
import math
import os
import random
import shutil
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
MODEL = os.path.join(HERE, "reference_model.py")
ENV = {"PATH": "/usr/bin:/bin", "LC_ALL": "C"}


def make_data_set(rng):
    count = rng.choice([1, 2, 3, 4, 5, 6, 8, 10, 12, 20])
    step = rng.choice([0.01, 0.1, 0.5, 1.0, 2.5, 10.0, 100.0]) * rng.choice([1, 1, 1, -1])
    # Levels within a few spans of zero: far from zero compared with their spread, the
    # single-precision line fit cancels and most refits fail, which is slow in the model.
    start = rng.uniform(-3.0, 3.0) * abs(step) * count
    intercept = rng.gauss(0.0, 1.0)
    slope = rng.uniform(0.2, 3.0) / abs(step) * rng.choice([1, 1, 1, -1])
    criterion = rng.choice(["0.5", "0.75", "0.84", "0.25", "0.05", "0.95", "0.7", "0.125",
                            "1.5", "0"])
    random_counts = rng.random() < 0.15
    lines = ["%d %s" % (count, criterion)]
    for i in range(count):
        x = start + i * step
        n = rng.choice([1, 2, 5, 10, 20, 40, 100, 300, 1000])
        if random_counts:
            r = rng.randint(0, n)
        else:
            z = intercept + slope * (x - start - step * (count - 1) / 2.0)
            p = 0.5 * math.erfc(-z / math.sqrt(2.0))
            r = sum(1 for _ in range(n) if rng.random() < p)
        lines.append("%.4f %d %d" % (x, n, r))
    return "\n".join(lines) + "\n"


def run(command, directory, data):
    os.makedirs(directory)
    with open(os.path.join(directory, "data.txt"), "w") as f:
        f.write(data)
    done = subprocess.run(command, cwd=directory, env=ENV, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)
    curve_path = os.path.join(directory, "fitted_curve.txt")
    curve = open(curve_path, "rb").read() if os.path.exists(curve_path) else None
    return done.stdout, done.stderr, done.returncode, curve


def compare(args, index, data):
    case_dir = os.path.join(args.work_dir, "set%04d" % index)
    program = run([args.program, "data.txt", str(args.count)],
                  os.path.join(case_dir, "program"), data)
    model = run([sys.executable, MODEL, "data.txt", str(args.count)],
                os.path.join(case_dir, "model"), data)
    problems = []
    for what, a, b in (("standard output", program[0], model[0]),
                       ("exit status", program[2], model[2]),
                       ("fitted_curve.txt", program[3], model[3])):
        if a != b:
            problems.append(what)
    if program[1]:
        problems.append("the program wrote to standard error")
    if model[1]:
        problems.append("the model wrote to standard error")
    if not problems:
        shutil.rmtree(case_dir)
    return index, problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("work_dir")
    parser.add_argument("--sets", type=int, default=40)
    parser.add_argument("--seed", type=int, default=20261222)
    parser.add_argument("--count", type=int, default=50)
    args = parser.parse_args()
    args.program = os.path.abspath(args.program)
    shutil.rmtree(args.work_dir, ignore_errors=True)
    os.makedirs(args.work_dir)
    rng = random.Random(args.seed)
    data_sets = [make_data_set(rng) for _ in range(args.sets)]
    with ThreadPoolExecutor(max_workers=max(1, min(8, os.cpu_count() or 1))) as pool:
        results = list(pool.map(lambda item: compare(args, *item), enumerate(data_sets)))
    failed = [(i, p) for i, p in results if p]
    for i, problems in failed:
        print("data set %d (%s): %s differ" % (i, os.path.join(args.work_dir, "set%04d" % i),
                                              ", ".join(problems)))
    print("%d of %d random data sets agree with the reference model byte for byte"
          % (len(results) - len(failed), len(results)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
