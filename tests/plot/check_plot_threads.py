#!/usr/bin/env python3
"""check_plot_threads.py PROGRAM WORK_DIR -- plots drawn on many threads at once.

Draws the plots of a table of 600 data sets at --jobs 8, ten times in SVG and once each in
PNG and PDF, and interrupts five more runs with SIGINT while they draw. Every run must end
normally (status 0, or ended by SIGINT with no temporary file left), never by cairo's
assertion on a scaled font released by one thread while another used it, and every SVG
must be the same bytes as at --jobs 1. Under ThreadSanitizer (CI's third suite) the same
runs show any race, cairo's included, with no suppression.
"""
import os
import random
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from script_checks import ENVIRONMENT, check, finish  # noqa: E402

PROGRAM, WORK = sys.argv[1], sys.argv[2]



shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
rng = random.Random(20261225)
with open(os.path.join(WORK, "groups.csv"), "w") as table:
    table.write("g,x,n,k\n")
    for group in range(600):
        for x in range(1, 6):
            table.write("s%03d,%d,20,%d\n" % (group, x, min(20, max(0, 3 * x + rng.randint(-3, 3)))))


def command(folder, jobs, plot_format="svg"):
    return [PROGRAM, "-q", "-r", "20", "-j", str(jobs), "--table", "groups.csv", "--by", "g",
            "--x", "x", "--trials", "n", "--positive", "k", "--criterion", "0.75",
            "--plots", folder, "--plot-format", plot_format, "-o", folder + ".csv"]


def plots(folder):
    found = {}
    for name in sorted(os.listdir(os.path.join(WORK, folder))):
        with open(os.path.join(WORK, folder, name), "rb") as f:
            found[name] = f.read()
    return found


reference = subprocess.run(command("one", 1), cwd=WORK, env=ENVIRONMENT, capture_output=True)
check(reference.returncode == 0 and len(plots("one")) == 600, "600 plots at --jobs 1")
expected = plots("one")
for run in range(10):
    result = subprocess.run(command("many", 8), cwd=WORK, env=ENVIRONMENT, capture_output=True)
    err = result.stderr.decode()
    check(result.returncode == 0 and err == "" and plots("many") == expected,
          "run %d at --jobs 8: status %d, the --jobs 1 bytes (%s)" % (run, result.returncode, err[:200]))
    shutil.rmtree(os.path.join(WORK, "many"))
for plot_format in ("png", "pdf"):
    result = subprocess.run(command(plot_format, 8, plot_format), cwd=WORK, env=ENVIRONMENT,
                            capture_output=True)
    check(result.returncode == 0 and result.stderr == b"" and len(plots(plot_format)) == 600,
          "%s at --jobs 8: status %d (%s)" % (plot_format, result.returncode,
                                              result.stderr.decode()[:200]))
for run in range(5):
    folder = "stopped%d" % run
    process = subprocess.Popen(command(folder, 8), cwd=WORK, env=ENVIRONMENT,
                               stderr=subprocess.PIPE)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and process.poll() is None and \
            len(os.listdir(os.path.join(WORK, folder)) if os.path.isdir(os.path.join(WORK, folder)) else []) < 50 + 20 * run:
        time.sleep(0.005)
    process.send_signal(signal.SIGINT)
    err = process.stderr.read().decode()
    status = process.wait()
    left = [n for n in os.listdir(os.path.join(WORK, folder)) if n.startswith(".")]
    check(status in (-signal.SIGINT, 0) and "Assertion" not in err and left == [],
          "SIGINT while drawing: status %d, nothing left (%r) %s" % (status, left, err[:200]))

finish("check_plot_threads")
