#!/usr/bin/env python3
"""check_compare.py BATCH SOURCE_DIR WORK_DIR -- quilmera-batch's comparisons of conditions.

On a table of two observers and three conditions (one pair of conditions with identical
counts): a difference row per pair, criterion and quantity in the sorted order of the
conditions, each difference the second estimate less the first, p_holm Holm's adjustment
of the family's p-values (recomputed here), the identical pair with an interval of the
width of two independent bootstraps (not 0), the same bytes on 1, 3 and 8 threads and in
every format, the rows' estimates those of a run without comparisons; a family of one
condition, a failed condition, --compare-files, --shared's joint and lesser rows; every
refusal, and a comparisons file that is written complete or not at all.
"""
import csv
import io
import json
import math
import os
import random
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from script_checks import ENVIRONMENT, check, finish  # noqa: E402

BATCH, SOURCE, WORK = sys.argv[1:4]


def run(args):
    result = subprocess.run([BATCH] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            cwd=WORK, env=ENVIRONMENT)
    return result.returncode, result.stdout.decode(), result.stderr.decode()


def csv_rows(text):
    rows = list(csv.reader(io.StringIO(text)))
    return [dict(zip(rows[0], row)) for row in rows[1:]]


def read(name):
    with open(os.path.join(WORK, name)) as f:
        return f.read()


def number(text):
    return float(text) if text != "" else None


def holm(p):
    """Holm's step-down adjustment, written from its definition."""
    order = sorted(range(len(p)), key=lambda i: p[i])
    adjusted = [0.0] * len(p)
    running = 0.0
    for rank, i in enumerate(order):
        running = max(running, min(1.0, (len(p) - rank) * p[i]))
        adjusted[i] = running
    return adjusted


def make_table():
    """Two observers; conditions 10, 2 and 30 (sorted as numbers: 2, 10, 30), 2AFC counts
    drawn from known functions; ann's conditions 2 and 10 have identical counts."""
    rng = random.Random(20261225)
    levels = [1, 2, 3, 4, 5, 6]
    rows = ["observer,condition,contrast,trials,correct"]
    for observer, shift in (("ann", 0.0), ("bo", 0.4)):
        counts = {}
        for condition, mu in (("2", 3.0), ("10", 3.0), ("30", 4.2)):
            key = ("2" if condition == "10" and observer == "ann" else condition)
            if key not in counts:
                counts[key] = []
                for x in levels:
                    p = 0.5 + 0.5 * 0.5 * math.erfc(-(x - mu - shift) / 1.2 / math.sqrt(2))
                    counts[key].append(sum(rng.random() < p for _ in range(40)))
            for x, k in zip(levels, counts[key]):
                rows.append("%s,%s,%d,40,%d" % (observer, condition, x, k))
    # A third observer seen in one condition only.
    for x, k in zip(levels, [21, 24, 30, 35, 38, 40]):
        rows.append("cy,2,%d,40,%d" % (x, k))
    with open(os.path.join(WORK, "conditions.csv"), "w") as f:
        f.write("\n".join(rows) + "\n")


TABLE = ["--table", "conditions.csv", "--x", "contrast", "--trials", "trials", "--positive",
         "correct", "--by", "observer,condition", "--afc", "2", "--criterion", "0.75,0.9",
         "-q"]


def main():
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    make_table()
    compare = TABLE + ["--compare", "condition", "--comparisons", "cmp.csv", "-o", "rows.csv"]
    status, _, err = run(compare + ["-j", "1"])
    check(status == 0, "a comparison run succeeds: " + err)
    rows = csv_rows(read("cmp.csv"))
    results = {(r["observer"], r["condition"], r["criterion"]): r for r in csv_rows(read("rows.csv"))}
    pairs = [(r["observer"], r["condition_a"], r["condition_b"]) for r in rows
             if r["kind"] == "difference" and r["status"] == "ok"]
    check(sorted(set(pairs)) == sorted({("ann", "2", "10"), ("ann", "2", "30"), ("ann", "10", "30"),
                                         ("bo", "2", "10"), ("bo", "2", "30"), ("bo", "10", "30")}),
          "one pair per two conditions of a family: %s" % sorted(set(pairs)))
    check([p[1:] for p in pairs if p[0] == "ann"][0] == ("2", "10"),
          "conditions in numeric order (2 before 10)")
    quantities = {(r["criterion"], r["quantity"]) for r in rows if r["status"] == "ok"}
    check(quantities == {(c, q) for c in ("0.75", "0.9")
                         for q in ("threshold", "gradient", "slope_at_threshold")},
          "each criterion's threshold, gradient and slope: %s" % sorted(quantities))
    column = {"threshold": "threshold", "gradient": "gradient",
              "slope_at_threshold": "slope_at_threshold"}
    for r in rows:
        if r["kind"] != "difference" or r["status"] != "ok":
            continue
        a = results[(r["observer"], r["condition_a"], r["criterion"])]
        b = results[(r["observer"], r["condition_b"], r["criterion"])]
        q = column[r["quantity"]]
        check(number(r["estimate_a"]) == number(a[q]) and number(r["estimate_b"]) == number(b[q]),
              "the estimates are the rows' %s" % q)
        check(abs(number(r["difference"]) - (number(b[q]) - number(a[q]))) <=
              1e-6 * (1 + abs(number(b[q]))), "difference is second minus first")
        check(number(r["lo95"]) <= number(r["lo90"]) <= number(r["hi90"]) <= number(r["hi95"]),
              "bounds in order")
        check(0 < number(r["p"]) <= 1 and r["replicates"] == "1000", "p and replicates")
    for observer in ("ann", "bo"):
        for key in {(r["criterion"], r["quantity"]) for r in rows}:
            family = [r for r in rows if r["observer"] == observer and r["status"] == "ok" and
                      (r["criterion"], r["quantity"]) == key]
            adjusted = holm([float(r["p"]) for r in family])
            check(all(abs(float(r["p_holm"]) - h) <= 1e-6 * h for r, h in zip(family, adjusted)),
                  "p_holm is Holm's adjustment over %s's pairs at %s" % (observer, key))
    same = [r for r in rows if r["observer"] == "ann" and r["condition_a"] == "2" and
            r["condition_b"] == "10" and r["quantity"] == "threshold" and r["criterion"] == "0.75"][0]
    own = results[("ann", "2", "0.75")]
    check(number(same["difference"]) == 0.0, "identical counts: a difference of 0")
    ratio = number(same["sd"]) / number(own["threshold_sd"])
    check(1.2 < ratio < 1.65, "identical counts: the SD of two independent bootstraps (%.3f)" % ratio)
    check(number(same["lo95"]) < 0 < number(same["hi95"]) and number(same["p"]) > 0.05,
          "identical counts: an interval around 0")
    check(results[("ann", "2", "0.75")]["threshold_sd"] != results[("ann", "10", "0.75")]["threshold_sd"],
          "identical counts: different replicates")
    one = [r for r in rows if r["observer"] == "cy"]
    check(len(one) == 1 and one[0]["status"] == "one_condition" and one[0]["condition_a"] == "2",
          "a family of one condition: one row that says so")

    # Threads and formats change no byte.
    first = read("cmp.csv")
    for jobs in ("3", "8"):
        run(compare + ["-j", jobs])
        check(read("cmp.csv") == first, "the comparisons on %s threads" % jobs)
    status, _, _ = run(TABLE + ["--compare", "condition", "--comparisons", "cmp.json", "-f", "json",
                                "-o", "rows.json"])
    document = json.loads(read("cmp.json"))
    check(status == 0 and len(document["rows"]) == len(rows) and
          document["rows"][0]["kind"] == "difference", "JSON comparisons")
    # The aligned table: every column starts at the same place on every line (the header
    # included), so a person can read the comparisons at a terminal.
    status, _, _ = run(TABLE + ["--compare", "condition", "--comparisons", "cmp.txt", "-f", "table",
                                "-o", "rows.txt"])
    lines = read("cmp.txt").splitlines()
    header = lines[0]
    starts = [i for i in range(len(header)) if header[i] != " " and (i == 0 or header[i - 1] == " ")]
    misaligned = [line for line in lines[1:] for s in starts[1:]
                  if s < len(line) and line[s - 2:s] != "  "]
    check(status == 0 and len(lines) == len(rows) + 1 and not misaligned,
          "the aligned comparisons line up under their names: %s" % misaligned[:2])

    # The rows' estimates are those of a run without comparisons; the bootstrap's differ
    # (each condition's stream is keyed by it).
    run(TABLE + ["-o", "plain.csv"])
    plain = {(r["observer"], r["condition"], r["criterion"]): r for r in csv_rows(read("plain.csv"))}
    for key, r in results.items():
        check(r["threshold"] == plain[key]["threshold"] and r["gradient"] == plain[key]["gradient"],
              "the estimates do not depend on --compare")
    check(any(r["threshold_lo95"] != plain[k]["threshold_lo95"] for k, r in results.items()),
          "the bootstraps of a comparison run have streams of their own")

    # --shared: a joint row and the lesser model's rows per family.
    status, _, err = run(TABLE + ["--compare", "condition", "--comparisons", "joint.csv",
                                  "--shared", "threshold", "-r", "200", "-o", "rows.csv"])
    joint = csv_rows(read("joint.csv"))
    tests = [r for r in joint if r["kind"] == "joint"]
    check(status == 0 and [r["observer"] for r in tests] == ["ann", "bo"], "one joint row per family")
    for r in tests:
        check(r["df"] == "2" and r["shared"] == "threshold" and
              float(r["log_likelihood_lesser"]) <= float(r["log_likelihood_fuller"]) and
              abs(float(r["statistic"]) - 2 * (float(r["log_likelihood_fuller"]) -
                                              float(r["log_likelihood_lesser"]))) < 1e-3 and
              int(r["mc_samples"]) + int(r["mc_failed"]) == 200 and
              0 < float(r["p_monte_carlo"]) <= 1, "the joint row's numbers: %s" % r)
        lesser = [x for x in joint if x["kind"] == "lesser" and x["observer"] == r["observer"] and
                  x["criterion"] == "0.75"]
        check(len(lesser) == 3 and len({x["lesser_threshold"] for x in lesser}) == 1,
              "the lesser model shares the threshold at the first criterion")
    check(float(tests[1]["p_monte_carlo"]) < 0.05, "bo's conditions differ: a small p-value")

    # --compare-files, and a condition without a complete bootstrap.
    files = [os.path.join(SOURCE, "examples", f) for f in ("detection.txt", "two_afc.txt", "caution.txt")]
    status, _, _ = run(["-q", "--compare-files", "--comparisons", "files.csv", "-o", "f.csv"] + files)
    by_file = csv_rows(read("files.csv"))
    check([r["condition_a"] for r in by_file if r["quantity"] == "threshold"] == [files[0]],
          "files compared in argument order")
    failed = [r for r in by_file if r["status"] == "failed"]
    check(len(failed) == 2 and all("no_maximum" in r["message"] for r in failed),
          "a condition without a maximum: failed rows that say why")

    # The report's comparisons section: the table's rows and one figure per family,
    # criterion and quantity, text from outside escaped.
    status, _, err = run(compare + ["--report", "report.html"])
    page = read("report.html")
    check(status == 0 and "<h2>Comparisons</h2>" in page, "the report has a comparisons section")
    check(page.count('<figure class="plot difference">') == 2 * 2 * 3,
          "a figure per family, criterion and quantity")
    check(page.count("<td>ann</td><td>2</td><td>10</td>") == 6, "the table's rows of a pair")
    with open(os.path.join(WORK, "odd.csv"), "w") as f:
        f.write("condition,contrast,trials,correct\n")
        for name, counts in (("<i>x</i>", [21, 24, 30, 35, 38, 40]), ("y&z", [20, 22, 25, 30, 36, 39])):
            f.write("".join('"%s",%d,40,%d\n' % (name, x, k) for x, k in zip(range(1, 7), counts)))
    status, _, err = run(["-q", "--table", "odd.csv", "--x", "contrast", "--trials", "trials",
                          "--positive", "correct", "--by", "condition", "--afc", "2",
                          "--criterion", "0.75", "--compare", "condition", "--comparisons",
                          "odd_cmp.csv", "--report", "odd.html", "-o", "odd_rows.csv"])
    page = read("odd.html")
    check(status == 0 and "&lt;i&gt;x&lt;/i&gt;" in page and "<i>x</i>" not in page and
          "y&amp;z" in page, "condition names escaped in the report: " + err)

    # quilmera-batch report rebuilds the page, comparisons section and all, from the rows,
    # the plots and the comparison rows: the run's page but for the command line it shows.
    status, _, err = run(compare + ["--shared", "threshold", "-r", "200", "--plots", "plots",
                                    "--report", "run.html"])
    check(status == 0, "a run with plots and a report: " + err)
    status, _, err = run(["report", "--rows", "rows.csv", "--plots", "plots", "--comparisons",
                          "cmp.csv", "-o", "rebuilt.html", "--afc", "2", "--criterion",
                          "0.75,0.9", "-r", "200"])
    def without_command(page):
        return "\n".join(line for line in page.splitlines() if "Command line" not in line)
    check(status == 0 and without_command(read("rebuilt.html")) == without_command(read("run.html")),
          "the rebuilt page is the run's, comparisons included: " + err)
    check("<h3>Joint fits</h3>" in read("rebuilt.html"), "the rebuilt page shows the joint fits")
    status, _, err = run(["report", "--rows", "rows.csv", "--plots", "plots", "--comparisons",
                          "rows.csv", "-o", "bad.html"])
    check(status == 1 and "not a table of comparisons" in err and
          not os.path.exists(os.path.join(WORK, "bad.html")),
          "a results table given as --comparisons: " + err.strip())
    status, _, err = run(["report", "--rows", "rows.csv", "--plots", "plots", "--comparisons",
                          "cmp.csv", "-o", "cmp.csv"])
    check(status == 2 and "--comparisons" in err, "the page onto the comparisons: " + err.strip())

    # Refusals, each before any output is written.
    refused = [
        (["--compare", "condition"], "--comparisons"),
        (["--compare", "trials", "--comparisons", "c.csv"], "not one of the --by columns"),
        (["--compare", "condition", "--comparisons", "c.csv", "-r", "0"], "-r 0"),
        (["--compare", "condition", "--comparisons", "c.csv", "--compatible"], "exact fit"),
        (["--compare", "condition", "--comparisons", "c.csv", "--sigmoid", "normal,logistic"], "one sigmoid"),
        (["--compare", "condition", "--comparisons", "c.csv", "--shard", "1/2"], "--shard"),
        (["--compare", "condition", "--comparisons", "c.csv", "--shared", "lapse"], "--lapse-max"),
        (["--compare", "condition", "--comparisons", "c.csv", "--shared", "slope"], "'slope'"),
        (["--compare", "condition", "--comparisons", "c.csv", "--shared", "threshold",
          "--overdispersion"], "binomial counts only"),
        (["--shared", "threshold"], "--shared needs --compare"),
        (["--comparisons", "c.csv"], "--comparisons needs"),
        (["--compare", "condition", "--compare-files", "--comparisons", "c.csv"], "together"),
        (["--compare", "condition", "--comparisons", "conditions.csv"], "is the input"),
        (["--compare", "condition", "--comparisons", "rows2.csv", "-o", "rows2.csv"], "same file"),
    ]
    for extra, words in refused:
        if os.path.exists(os.path.join(WORK, "c.csv")):
            os.remove(os.path.join(WORK, "c.csv"))
        status, out, err = run(TABLE + extra)
        check(status == 2 and words in err and not os.path.exists(os.path.join(WORK, "c.csv")),
              "refused with %r: %s" % (words, err.strip()))
    status, _, err = run(["--compare", "condition", "--comparisons", "c.csv", files[0]])
    check(status == 2 and "--table" in err, "--compare needs a table: " + err.strip())
    # A comparisons file that cannot be written fails the run before the work, and an
    # existing one is left as it was.
    with open(os.path.join(WORK, "kept.csv"), "w") as f:
        f.write("kept\n")
    status, _, err = run(TABLE + ["--compare", "condition", "--comparisons", "no/such/dir/c.csv"])
    check(status == 1 and "cannot" in err, "an unwritable --comparisons fails: " + err.strip())
    status, _, err = run(TABLE + ["--compare", "condition", "--comparisons", "kept.csv",
                                  "--x-label", "x", "--plots", "conditions.csv"])
    check(status == 2 and read("kept.csv") == "kept\n", "a refused run leaves the comparisons file")
    # The README's comparison command runs as written, from the top folder.
    with open(os.path.join(SOURCE, "README.md")) as f:
        readme = f.read()
    blocks = [b for b in readme.split("```sh\n")[1:] if "--compare condition" in b.split("```")[0]]
    check(len(blocks) == 1, "the README shows one comparison command")
    command = blocks[0].split("```")[0].replace("\\\n", " ").strip()
    top = os.path.join(WORK, "readme")
    shutil.copytree(os.path.join(SOURCE, "examples"), os.path.join(top, "examples"))
    result = subprocess.run(command.replace("build/quilmera-batch", BATCH + " -q", 1), shell=True,
                            cwd=top, env=ENVIRONMENT, capture_output=True)
    written = csv_rows(read(os.path.join("readme", "comparisons.csv")))
    check(result.returncode == 0 and [r["kind"] for r in written].count("joint") == 2 and
          all(r["status"] == "ok" for r in written),
          "the README's comparison command: %r" % result.stderr.decode())
    finish("check_compare")


main()
