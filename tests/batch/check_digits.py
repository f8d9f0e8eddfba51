#!/usr/bin/env python3
"""check_digits.py PROGRAM SOURCE_DIR [--update] -- every digit of a few quilmera-batch runs,
pinned: the rows of a table of model settings (the default exact fit, its percentile
intervals (the default's digits before BCa became the default for yes/no data), 2AFC with a free
lapse rate, every sigmoid, a log axis, BCa with the Monte-Carlo goodness of fit, the
compatible fit, beta-binomial counts) on the examples, a data set whose draws take the BTPE method and one of
500 levels, 200 replications each, compared byte for byte with tests/batch/digits/*.csv,
on one thread and on four (which give the same bytes).

Changes that must change no digit (speed-ups of the fitter, the draws, the threads) are
checked against these files. A change that alters rows on purpose rewrites them with
--update and says so in its commit."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from script_checks import ENVIRONMENT, check, finish  # noqa: E402

PROGRAM, SOURCE = sys.argv[1:3]
UPDATE = sys.argv[3:] == ["--update"]
EXPECTED = os.path.join(SOURCE, "tests", "batch", "digits")

FILES = ["examples/detection.txt", "examples/two_afc.txt", "examples/caution.txt",
         "tests/e2e/btpe_large_trial_counts/data.txt", "bench/data/spread_500.txt"]
SETTINGS = {
    "default": [],
    "percentile": ["--interval", "percentile"],
    "afc2_free_lapse": ["--afc", "2", "--lapse-max", "0.06"],
    "sigmoids": ["--sigmoid", "normal,logistic,gumbel,rgumbel,weibull,cauchy"],
    "log_x_weibull": ["--log-x", "--sigmoid", "weibull,gumbel"],
    "bca_gof": ["--interval", "bca", "--gof"],
    "compatible": ["--compatible"],
    "overdispersion": ["--overdispersion", "--interval", "bca", "--gof"],
}

for name, options in SETTINGS.items():
    outputs = {}
    for jobs in ("1", "4"):
        result = subprocess.run(
            [PROGRAM, "-q", "-r", "200", "-j", jobs, "--exit-zero-on-row-errors"] + options + FILES,
            cwd=SOURCE, capture_output=True, env=ENVIRONMENT, timeout=600, check=False)
        check(result.returncode == 0, "%s -j %s: exit status %d, %s" % (
            name, jobs, result.returncode, result.stderr.decode(errors="replace")[:300]))
        outputs[jobs] = result.stdout
    check(outputs["1"] == outputs["4"], "%s: the rows on one thread and on four are the same bytes" % name)
    path = os.path.join(EXPECTED, name + ".csv")
    if UPDATE:
        with open(path, "wb") as f:
            f.write(outputs["1"])
        continue
    with open(path, "rb") as f:
        expected = f.read()
    if outputs["1"] != expected:
        got, want = outputs["1"].decode().splitlines(), expected.decode().splitlines()
        differing = [i for i in range(max(len(got), len(want)))
                     if i >= len(got) or i >= len(want) or got[i] != want[i]]
        check(False, "%s: %d of %d rows differ from %s, first line %d:\n  got  %s\n  want %s" % (
            name, len(differing), len(want), path, differing[0] + 1,
            got[differing[0]] if differing[0] < len(got) else "(none)",
            want[differing[0]] if differing[0] < len(want) else "(none)"))

finish("check_digits")
