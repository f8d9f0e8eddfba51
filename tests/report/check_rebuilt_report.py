#!/usr/bin/env python3
"""check_rebuilt_report.py PROGRAM SOURCE_DIR WORK_DIR -- quilmera-batch report.

For data files (several criteria, a model, rows that are not ok, a name with < & " ') and
for tables (two tables, grouping columns, dropped_rows): a single run with --report, and
the same run in shards whose tables are joined with cat and whose plots share a folder.
The report subcommand on the joined table must give the single run's page byte for byte
but for the command line, which must be its own (and so must the run without --plots);
so must it on the table with its columns shuffled and a column this version does not
know added, and with the table on standard input and the page on standard output. A plot
file without plot data is shown as an image; a page of 120 data sets with plot files is
within 25 MB for 2000 at its bytes per data set; --overlay's page is rebuilt from its
overlay plots. Then the refusals: a missing plot,
malformed plot data, a table that is not one of results, a cell of the wrong kind, the
page named like the table.
"""
import csv
import io
import os
import random
import re
import shutil
import subprocess
import sys

PROGRAM, SOURCE, WORK = sys.argv[1:4]
FAILURES = []
ENVIRONMENT = {"PATH": "/usr/bin:/bin", "LC_ALL": "C"}
ENVIRONMENT.update({k: v for k, v in os.environ.items()
                    if k in ("TSAN_OPTIONS", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS")})
COMMAND_LINE = re.compile(rb"<dt>Command line</dt><dd><code>(.*?)</code></dd>")


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print("FAILED:", what)


def run(args, stdin=subprocess.DEVNULL):
    result = subprocess.run([PROGRAM] + args, stdin=stdin, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, cwd=WORK, env=ENVIRONMENT)
    return result.returncode, result.stdout, result.stderr.decode()


def read(name):
    with open(os.path.join(WORK, name), "rb") as f:
        return f.read()


def without_command_line(page):
    return COMMAND_LINE.sub(b"", page, count=1)


def command_line(page):
    found = COMMAND_LINE.search(page)
    return found.group(1).decode() if found else ""


shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
files = []
for name in ("detection.txt", "two_afc.txt", "caution.txt"):
    shutil.copy(os.path.join(SOURCE, "examples", name), os.path.join(WORK, name))
    files.append(name)
e2e = os.path.join(SOURCE, "tests", "e2e")
for case in ("counts_invalid_positives_above_trials", "no_line_fitted_equal_proportions",
             "criterion_replaced_by_half", "inadequate_fit_caution_run_goes_on",
             "record_not_a_number"):
    shutil.copy(os.path.join(e2e, case, "data.txt"), os.path.join(WORK, case + ".txt"))
    files.append(case + ".txt")
shutil.copy(os.path.join(SOURCE, "examples", "detection.txt"), os.path.join(WORK, "a<&\"'.txt"))
files += ["a<&\"'.txt", "missing.txt"]

rng = random.Random(1225)
for table in ("lab1.csv", "lab2.csv"):
    with open(os.path.join(WORK, table), "w", newline="") as f:
        writer = csv.writer(f)
        writer.writerow(["observer", "condition", "contrast", "correct"])
        for observer in ("ann", "bo b", "c,d"):
            for condition in ("near", "far"):
                for trial in range(160):
                    x = 1 + trial % 6
                    p = 0.5 + 0.5 / (1 + 2.718 ** (-(x - 3.2) * 1.3))
                    writer.writerow([observer, condition, x if trial != 7 else "NA",
                                     int(rng.random() < p)])

CASES = [
    ("data files", ["-r", "120", "--afc", "2", "--criterion", "0.75,0.9"], [], files),
    ("tables", ["-r", "100", "--criterion", "0.8"],
     ["--x", "contrast", "--response", "correct", "--by", "observer,condition",
      "--skip-missing", "--table", "lab1.csv", "--table", "lab2.csv"], []),
]
for label, settings, table_options, inputs in CASES:
    tag = label.replace(" ", "-")
    for folder in ("plots-" + tag, "part-plots-" + tag):
        os.makedirs(os.path.join(WORK, folder))
    common = ["-q", "--exit-zero-on-row-errors"] + settings + table_options
    status, _, err = run(common + ["--plots", "plots-" + tag, "-o", "single-%s.csv" % tag,
                                   "--report", "single-%s.html" % tag] + inputs)
    check(status == 0, "%s: the single run: %s" % (label, err))
    joined = b""
    for k in (1, 2, 3):
        status, out, err = run(common + ["--shard", "%d/3" % k, "--plots", "part-plots-" + tag]
                               + ([] if k == 1 else ["--no-header"]) + inputs)
        check(status == 0, "%s: shard %d: %s" % (label, k, err))
        joined += out
    with open(os.path.join(WORK, "joined-%s.csv" % tag), "wb") as f:
        f.write(joined)
    single = read("single-%s.html" % tag)
    check(joined == read("single-%s.csv" % tag), "%s: the joined shards are the single run" % label)

    # The page rebuilt from the joined table and the shards' plots.
    rebuild = ["report", "--rows", "joined-%s.csv" % tag, "--plots", "part-plots-" + tag] + settings
    status, _, err = run(rebuild + ["-o", "rebuilt-%s.html" % tag])
    rebuilt = read("rebuilt-%s.html" % tag) if status == 0 else b""
    check(status == 0 and err == "", "%s: report: status 0, nothing on standard error: %s" %
          (label, err))
    check(without_command_line(rebuilt) == without_command_line(single) and
          single.count(b"<tr") > 4 and single.count(b"<figure") >= 4 and
          b"data:image" not in single,
          "%s: the rebuilt page is the single run's but for the command line, its figures "
          "drawn inline from the plot files' data" % label)
    # The run without plot files draws the very same page.
    status, _, err = run(common + ["-o", "/dev/null", "--report", "alone-%s.html" % tag] + inputs)
    check(status == 0 and without_command_line(read("alone-%s.html" % tag)) ==
          without_command_line(single),
          "%s: the page is the same with and without --plots: %s" % (label, err))
    check(command_line(rebuilt).endswith(" ".join(rebuild + ["-o", "rebuilt-%s.html" % tag])) and
          "--report" in command_line(single), "%s: each page shows its own command line" % label)

    # Columns by name: those after file shuffled, with a column of a later version, the
    # table from standard input and the page to standard output. (The grouping columns are
    # those before file, where the run writes them.)
    rows = list(csv.reader(io.StringIO(joined.decode())))
    leading = rows[0].index("file")
    check(leading == (3 if label == "tables" else 0),
          "%s: the grouping columns and dropped_rows, and only they, come before file" % label)
    rest = list(range(leading + 1, len(rows[0])))
    random.Random(7).shuffle(rest)
    order = list(range(leading + 1)) + rest
    with open(os.path.join(WORK, "shuffled-%s.csv" % tag), "w", newline="") as f:
        writer = csv.writer(f, lineterminator="\r\n")
        for i, row in enumerate(rows):
            writer.writerow([row[j] for j in order] + ["later_column" if i == 0 else "x"])
    with open(os.path.join(WORK, "shuffled-%s.csv" % tag), "rb") as table:
        status, out, err = run(["report", "--rows", "-", "--plots", "part-plots-" + tag] +
                               settings, stdin=table)
    check(status == 0 and without_command_line(out) == without_command_line(single),
          "%s: a table with shuffled columns and a later column, on standard input, gives the "
          "same page on standard output: %s" % (label, err))

# --overlay: the page rebuilt with the run's --overlay from its table and its folder of
# overlay plots is the run's, the overlays in the run's order.
os.makedirs(os.path.join(WORK, "overlay-plots"))
settings, table_options = CASES[1][1], CASES[1][2]
status, _, err = run(["-q", "--exit-zero-on-row-errors"] + settings + table_options +
                     ["--overlay", "condition", "--plots", "overlay-plots", "-o", "overlay.csv",
                      "--report", "overlay.html"])
check(status == 0, "--overlay: the run: %s" % err)
status, out, err = run(["report", "--rows", "overlay.csv", "--plots", "overlay-plots",
                        "--overlay", "condition"] + settings)
single = read("overlay.html")
check(status == 0 and without_command_line(out) == without_command_line(single) and
      single.count(b"<figure") == len(os.listdir(os.path.join(WORK, "overlay-plots"))) == 6,
      "--overlay: the rebuilt page is the run's (%d figures): %s" % (single.count(b"<figure"), err))
# Conditions in another order for the second observer: the "far" plot is complete (and
# on the page) before the "near" one, whose first member came first.
with open(os.path.join(WORK, "order.csv"), "w", newline="") as f:
    writer = csv.writer(f)
    writer.writerow(["observer", "condition", "contrast", "correct"])
    for observer, conditions in (("ann", ("near", "far")), ("bob", ("far", "near"))):
        for condition in conditions:
            for trial in range(120):
                x = 1 + trial % 6
                writer.writerow([observer, condition, x, int(rng.random() < 0.3 + 0.1 * x)])
os.makedirs(os.path.join(WORK, "order-plots"))
order_run = settings + ["--x", "contrast", "--response", "correct", "--by",
                        "observer,condition", "--table", "order.csv"]
status, _, err = run(["-q", "--exit-zero-on-row-errors"] + order_run +
                     ["--overlay", "observer", "--plots", "order-plots", "-o", "order.csv.out",
                      "--report", "order.html"])
status2, out, err2 = run(["report", "--rows", "order.csv.out", "--plots", "order-plots",
                          "--overlay", "observer"] + settings)
single = read("order.html")
check(status == status2 == 0 and without_command_line(out) == without_command_line(single) and
      single.find(b"condition far") < single.find(b"condition near"),
      "--overlay: the rebuilt page keeps the run's order of overlays: %s %s" % (err, err2))
# In parts: each part draws the overlays whose conditions are all its own, named as the
# single run names them; a part that would hold only some of an overlay's conditions
# refuses to run (its plot would replace the other part's).
os.makedirs(os.path.join(WORK, "order-parts"))
joined = b""
for k in (1, 2):
    status, out, err = run(["-q", "--exit-zero-on-row-errors", "--shard", "%d/2" % k] +
                           ([] if k == 1 else ["--no-header"]) + order_run +
                           ["--overlay", "condition", "--plots", "order-parts"])
    check(status == 0, "--overlay in part %d of 2: %s" % (k, err))
    joined += out
with open(os.path.join(WORK, "order-joined.csv"), "wb") as f:
    f.write(joined)
os.makedirs(os.path.join(WORK, "order-single"))
run(["-q", "--exit-zero-on-row-errors"] + order_run +
    ["--overlay", "condition", "--plots", "order-single", "--report", "order-single.html"])
status, out, err = run(["report", "--rows", "order-joined.csv", "--plots", "order-parts",
                        "--overlay", "condition"] + settings)
check(status == 0 and sorted(os.listdir(os.path.join(WORK, "order-parts"))) ==
      sorted(os.listdir(os.path.join(WORK, "order-single"))) == ["ann.svg", "bob.svg"]
      and without_command_line(out) == without_command_line(read("order-single.html")),
      "--overlay in parts: the parts' overlays and the rebuilt page are the single run's: %s %s"
      % (os.listdir(os.path.join(WORK, "order-parts")), err))
status, out, err = run(["-q", "--shard", "1/2"] + order_run +
                       ["--overlay", "observer", "--plots", "order-parts"])
check(status == 2 and err.startswith("quilmera-batch: --overlay: the overlay of condition near "
                                     "has conditions in more than one part of --shard 1/2"),
      "--overlay: a part with some of an overlay's conditions refuses (%d, %s)" % (status, err))
status, out, err = run(["report", "--rows", "overlay.csv", "--plots", "overlay-plots",
                        "--overlay", "contrast"] + settings)
check(status == 2 and out == b"" and err.startswith(
          "quilmera-batch: --overlay: 'contrast' is not one of the grouping columns"),
      "--overlay names a grouping column (%d, %s)" % (status, err))

# A plot file without its plot data (drawn by an earlier version) is shown as it is, an
# image of its own; one whose data are malformed is refused (below).
shutil.copytree(os.path.join(WORK, "part-plots-data-files"), os.path.join(WORK, "old-plots"))
old_file = os.path.join(WORK, "old-plots", "detection.svg")
svg = read(old_file)
svg = re.sub(rb'<metadata id="quilmera-plot-data">.*?</metadata>\n', b"", svg, flags=re.S)
with open(old_file, "wb") as f:
    f.write(svg)
status, out, err = run(["report", "--rows", "joined-data-files.csv", "--plots", "old-plots"]
                       + CASES[0][1])
check(status == 0 and out.count(b"data:image/svg+xml;base64,") == 1 and
      out.count(b"<figure") == read("single-data-files.html").count(b"<figure"),
      "a plot file without plot data is shown as an image: %s" % err)
shutil.copytree(os.path.join(WORK, "old-plots"), os.path.join(WORK, "bad-plots"))
bad_file = os.path.join(WORK, "bad-plots", "caution.svg")
svg = read(bad_file).replace(b'<metadata id="quilmera-plot-data">quilmera-plot-data-1 s',
                             b'<metadata id="quilmera-plot-data">quilmera-plot-data-1 ', 1)
with open(bad_file, "wb") as f:
    f.write(svg)

# The size of a page of many data sets with their plot files: at most 25 MB for 2000 data
# sets, taken from 120 at bytes per data set (the page's fixed part, its style and the
# glyphs all its figures share, counted in each, so the figure is on the high side).
with open(os.path.join(WORK, "many.csv"), "w", newline="") as f:
    writer = csv.writer(f)
    writer.writerow(["observer", "condition", "contrast", "correct"])
    for observer in range(30):
        for condition in ("a", "b", "c", "d"):
            shift = rng.uniform(-1, 1)
            for trial in range(160):
                x = 1 + trial % 8
                p = 0.5 + 0.5 / (1 + 2.718 ** (-(x - 4.5 - shift) * 1.1))
                writer.writerow(["o%d" % observer, condition, x, int(rng.random() < p)])
os.makedirs(os.path.join(WORK, "many-plots"))
status, _, err = run(["-q", "--exit-zero-on-row-errors", "-r", "200", "--afc", "2",
                      "--criterion", "0.75", "--x", "contrast", "--response", "correct",
                      "--by", "observer,condition", "--table", "many.csv", "--plots",
                      "many-plots", "-o", "/dev/null", "--report", "many.html"])
size = len(read("many.html")) if status == 0 else 0
check(status == 0 and size / 120 * 2000 <= 25e6 and read("many.html").count(b"<figure") == 120,
      "a page of 120 data sets with plot files: %d bytes, %.1f MB for 2000: %s" %
      (size, size / 120 * 2000 / 1e6, err))
print("page of 120 data sets with --plots: %d bytes (%.1f MB for 2000)" %
      (size, size / 120 * 2000 / 1e6))

# The refusals: each ends with status 1 (2 for the command line) and one message, and
# writes no page.
os.remove(os.path.join(WORK, "part-plots-data-files", "caution.svg"))
with open(os.path.join(WORK, "not-results.csv"), "w") as f:
    f.write("observer,contrast\nann,1\n")
rows = read("joined-data-files.csv").decode().split("\n")
rows[2] = rows[2].replace(",ok,", ",fine,", 1)
with open(os.path.join(WORK, "bad-cell.csv"), "w") as f:
    f.write("\n".join(rows))
status, _, err = run(["-q", "-r", "0", "--columns", "file,status,threshold", "-o", "cut.csv",
                      "detection.txt"])
check(status == 0, "--columns: " + err)
before = {name: read(name) for name in ("joined-data-files.csv", "plots-data-files/detection.svg")}
for args, code, message in (
        (["--rows", "joined-data-files.csv", "--plots", "part-plots-data-files"], 1,
         "quilmera-batch: cannot read part-plots-data-files/caution.svg: No such file or directory"),
        (["--rows", "not-results.csv", "--plots", "plots-data-files"], 1,
         "quilmera-batch: not-results.csv: not a table of results: it has no column "
         "'file' or 'status'"),
        (["--rows", "bad-cell.csv", "--plots", "plots-data-files"], 1,
         "quilmera-batch: bad-cell.csv: record 3: column 'status': not a value of the column: "
         "'fine'"),
        (["--rows", "no-such.csv", "--plots", "plots-data-files"], 1,
         "quilmera-batch: cannot read no-such.csv: No such file or directory"),
        (["--rows", "page.html", "--plots", "plots-data-files", "-o", "page.html"], 2,
         "quilmera-batch: --output names the --rows file"),
        (["--rows", "./joined-data-files.csv", "--plots", "plots-data-files", "-o",
          "joined-data-files.csv"], 2,
         "quilmera-batch: --output: 'joined-data-files.csv' is the input "
         "'./joined-data-files.csv', which it would overwrite"),
        (["--rows", "joined-data-files.csv", "--plots", "plots-data-files", "-o",
          "plots-data-files/detection.svg"], 2,
         "quilmera-batch: --output: 'plots-data-files/detection.svg' is the input "
         "'plots-data-files/detection.svg', which it would overwrite"),
        (["--rows", "cut.csv", "--plots", "plots-data-files"], 1,
         "quilmera-batch: cut.csv: no column 'message', which the report shows (a table cut "
         "with --columns cannot give the report)"),
        (["--rows", "joined-data-files.csv", "--plots", "bad-plots"], 1,
         "quilmera-batch: bad-plots/caution.svg: malformed plot record: a string was "
         "expected"),
        (["--plots", "plots-data-files"], 2, "quilmera-batch: --rows is required")):
    status, out, err = run(["report"] + args + (["-o", "page.html"] if code == 1 else []))
    check(status == code and out == b"" and err.splitlines()[:1] == [message] and
          # A usage error of the command line points to the help; one found among the files
          # (the page onto an input) names the files alone, as the run's does.
          err.splitlines()[1:] == (["Try 'quilmera-batch report --help'."]
                                   if code == 2 and "is the input" not in message else []) and
          not os.path.exists(os.path.join(WORK, "page.html")),
          "report %r: status %d and %r, no page (got %d, %r)" % (args, code, message, status, err))
check(all(read(name) == content for name, content in before.items()),
      "the refused pages left the table and the plot as they were")
# A data file named report is given as ./report.
shutil.copy(os.path.join(WORK, "detection.txt"), os.path.join(WORK, "report"))
status, out, _ = run(["-r", "0", "./report"])
check(status == 0 and out.decode().splitlines()[1].startswith("./report,ok,"),
      "./report is a data file")

if FAILURES:
    print("%d check(s) failed" % len(FAILURES))
    sys.exit(1)
print("the report rebuilt from joined parts is the single run's page")
