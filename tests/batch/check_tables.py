#!/usr/bin/env python3
"""check_tables.py BATCH CONSOLE SOURCE_DIR WORK_DIR -- quilmera-batch on tidy tables.

Expands the shipped examples and the end-to-end data files that quilmera accepts into one
table of single trials (one group per data file, rows shuffled with a fixed seed, levels
spelled in several ways that read as the same float, quoted group names and notes) and
checks that every group's row holds the digits of the batch on the data file itself; the
same in other layouts (semicolons with decimal commas, tabs, one row per level with the
counts split over rows); groups in order of first row; --export files that quilmera and the
batch read back to the same digits; --curves, --replicates and --shard on groups; the
formats escaping outside column names; and every way a table is refused.
"""
import csv
import io
import json
import os
import random
import shutil
import subprocess
import sys

BATCH, CONSOLE, SOURCE, WORK = sys.argv[1:5]
FAILURES = []
COUNT = "200"


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print("FAILED:", what)


def run(args, program=BATCH):
    result = subprocess.run([program] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            cwd=WORK, env={"PATH": "/usr/bin:/bin", "LC_ALL": "C"})
    return result.returncode, result.stdout.decode(), result.stderr.decode()


def csv_rows(text):
    rows = list(csv.reader(io.StringIO(text)))
    return [dict(zip(rows[0], row)) for row in rows[1:]]


def parse_data_file(path):
    """(criterion text, [(level text, trials, positive)]) of a plain data file, or None."""
    with open(path, "rb") as f:
        raw = f.read()
    if raw.startswith(b"\xef\xbb\xbf"):
        raw = raw[3:]
    try:
        lines = raw.decode("ascii").splitlines()
        header = lines[0].split()
        count, criterion = int(header[0]), header[1]
        tokens = " ".join(lines[1:]).split()
        records = [(tokens[3 * i], int(tokens[3 * i + 1]), int(tokens[3 * i + 2]))
                   for i in range(count)]
        levels = [float(r[0]) for r in records]
        if not 0 < float(criterion) < 1 or not 2 <= count <= 500:
            return None
        if any(n < 1 or not 0 <= k <= n for _, n, k in records) or \
                sum(n for _, n, _ in records) > 3000 or \
                any(b <= a for a, b in zip(levels, levels[1:])):
            return None
        return criterion, records
    except (ValueError, IndexError, UnicodeDecodeError):
        return None


def spellings(token):
    """Texts of the same decimal number, so of the same float."""
    forms = [token, " %s " % token]
    if not any(c in token.lower() for c in "exn"):
        sign, mantissa = ("", token) if token[0] not in "+-" else (token[0], token[1:])
        whole, _, fraction = mantissa.partition(".")
        forms += ["%s%se%d" % (sign, whole + fraction, -len(fraction)),
                  "%s0%sE%d" % (sign, whole + fraction, -len(fraction)),
                  token + ("00" if "." in token else ".0")]
        if not sign:
            forms.append("+" + token)
    return forms


shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
data_sets = []  # (group name, data file path, criterion, records)
sources = [os.path.join(SOURCE, "examples", n) for n in sorted(os.listdir(os.path.join(SOURCE, "examples")))]
e2e = os.path.join(SOURCE, "tests", "e2e")
sources += [os.path.join(e2e, c, "data.txt") for c in sorted(os.listdir(e2e))
            if os.path.isfile(os.path.join(e2e, c, "data.txt"))]
for path in sources:
    parsed = parse_data_file(path)
    if parsed is None:
        continue
    name = os.path.basename(os.path.dirname(path)) if path.startswith(e2e) else \
        os.path.basename(path)
    if all((d[2], d[3]) != parsed for d in data_sets):  # copies of the same data once
        data_sets.append((name, path, parsed[0], parsed[1]))

# One criterion for a run: the data sets with the most common one.
criteria = [d[2] for d in data_sets]
criterion = max(set(criteria), key=lambda c: (criteria.count(c), c))
data_sets = [d for d in data_sets if d[2] == criterion]
check(len(data_sets) >= 4, "enough data files to expand (%d)" % len(data_sets))
# Group names that need quoting: a comma, a quote, a line end.
names = [d[0] if i % 2 else '%s, "%d"\nend' % (d[0], i) for i, d in enumerate(data_sets)]

# The reference: the batch on each data file.
status, out, err = run(["-r", COUNT, "-q", "--replicates", "reference_rep.csv"] +
                       [d[1] for d in data_sets])
reference = csv_rows(out)
with open(os.path.join(WORK, "reference_rep.csv")) as f:
    reference_rep = list(csv.reader(f))
check(len(reference) == len(data_sets), "reference rows")

rng = random.Random(1996)
words = {1: ["1", "TRUE", "yes", "Yes", " true "], 0: ["0", "false", "NO", "no", " 0 "]}
trials = []
for name, (_, _, _, records) in zip(names, data_sets):
    for token, n, k in records:
        forms = spellings(token)
        for i in range(n):
            trials.append((name, rng.choice(forms), rng.choice(words[1 if i < k else 0])))
rng.shuffle(trials)
first_seen = []
for name, _, _ in trials:
    if name not in first_seen:
        first_seen.append(name)


def write_table(path, rows, delimiter=",", decimal_comma=False, bom=False, crlf=True):
    with open(path, "w", newline="", encoding="utf-8") as f:
        if bom:
            f.write("\ufeff")
        writer = csv.writer(f, delimiter=delimiter, lineterminator="\r\n" if crlf else "\n")
        writer.writerow(["observer", "level", "note", "answer", "condition"])
        for i, (name, level, answer) in enumerate(rows):
            if decimal_comma:
                level = level.replace(".", ",")
            note = 'said "ok", then\nleft' if i % 97 == 0 else "x%d" % i
            writer.writerow([name, level, note, answer, "c1"])


def compare(rows, what, order=None, leading=("observer", "condition")):
    check(len(rows) == len(data_sets), "%s: one row per group" % what)
    check([r.get("observer") for r in rows] == (order or first_seen),
          "%s: groups in first-row order" % what)
    by_name = {r.get("observer"): r for r in rows}
    for name, ref in zip(names, reference):
        row = by_name.get(name, {})
        mismatched = [c for c in ref if c != "file" and row.get(c) != ref[c]]
        check(not mismatched and all(c in row for c in leading),
              "%s: group %r gives the data file's digits (%s)" % (what, name, mismatched[:3]))


table_args = ["-r", COUNT, "-q", "--x", "level", "--response", "answer", "--by",
              "observer,condition", "--criterion", criterion]
variants = [("comma, CRLF, byte-order mark", "trials.csv", {"bom": True}, []),
            ("semicolons, decimal commas", "trials_sc.csv",
             {"delimiter": ";", "decimal_comma": True, "crlf": False},
             ["--delimiter", ";", "--decimal-comma"]),
            ("tabs", "trials.tsv", {"delimiter": "\t"}, ["--delimiter", "tab"])]
for what, file, layout, extra in variants:
    write_table(os.path.join(WORK, file), trials, **layout)
    status, out, err = run(table_args + extra + ["--table", file])
    check(err == "", "%s: nothing on standard error (%s)" % (what, err.strip()))
    rows = csv_rows(out)
    check(list(csv.reader(io.StringIO(out)))[0][:3] == ["observer", "condition", "file"],
          "%s: the grouping columns first" % what)
    check(all(r["file"] == file for r in rows), "%s: file is the table" % what)
    compare(rows, what)

# Rows in another order give the same digits.
rng.shuffle(trials)
write_table(os.path.join(WORK, "reshuffled.csv"), trials)
status, out, _ = run(table_args + ["--table", "reshuffled.csv"])
new_order = csv_rows(out)
for row in new_order:
    row["file"] = "trials.csv"
first = csv_rows(run(table_args + ["--table", "trials.csv"])[1])
check(sorted(map(sorted, (r.items() for r in new_order))) ==
      sorted(map(sorted, (r.items() for r in first))), "another row order: the same rows")

# One row per level, each level's counts split over two rows in reverse order.
with open(os.path.join(WORK, "levels.csv"), "w", newline="") as f:
    writer = csv.writer(f)
    writer.writerow(["observer", "condition", "x", "n", "k"])
    for name, (_, _, _, records) in zip(names, data_sets):
        for token, n, k in reversed(records):
            half = n // 2
            writer.writerow([name, "c1", token, half, min(k, half)])
            writer.writerow([name, "c1", token + "0" if "." in token else token,
                             "%d.0" % (n - half), k - min(k, half)])
level_args = ["-r", COUNT, "-q", "--x", "x", "--trials", "n", "--positive", "k", "--by",
              "observer,condition", "--criterion", criterion, "--table", "levels.csv"]
status, out, _ = run(level_args)
compare(csv_rows(out), "per level", order=names)

# A model at several criteria: each group gives its data file's rows (the criterion of a
# data file is then the command line's), one per criterion in the order given.
model = ["--afc", "2", "--lapse-max", "0.06", "--criterion", "0.9,0.7"]
status, out, _ = run(["-r", COUNT, "-q"] + model + [d[1] for d in data_sets])
model_reference = csv_rows(out)
status, out, _ = run(level_args[:-4] + model + ["--table", "levels.csv"])
model_rows = csv_rows(out)
check(len(model_rows) == 2 * len(data_sets) and
      [(r["observer"], r["criterion"]) for r in model_rows] ==
      [(n, c) for n in names for c in ("0.9", "0.7")],
      "a model: one row per group and criterion, in order")
check(all([c for c in ref if c != "file" and row.get(c) != ref[c]] == []
          for ref, row in zip(model_reference, model_rows)),
      "a model: each group's rows are its data file's")

# --export: quilmera and the batch read each exported file to the row's digits.
os.makedirs(os.path.join(WORK, "export"))
os.makedirs(os.path.join(WORK, "curves"))
status, out, _ = run(table_args + ["--table", "trials.csv", "--export", "export",
                                   "--curves", "curves", "--replicates", "rep.csv"])
rows = csv_rows(out)
exported = sorted(os.listdir(os.path.join(WORK, "export")))
check(len(exported) == len(data_sets) and all(
    all(c.isalnum() or c in "._-" for c in name) for name in exported),
    "--export: one safe file name per group")
fitted = {r["observer"] for r in rows if r["status"] in ("ok", "bootstrap_gave_up")}
check(0 < len(fitted) < len(rows) and len(os.listdir(os.path.join(WORK, "curves"))) == len(fitted)
      and set(os.listdir(os.path.join(WORK, "curves"))) <=
      {n[:-4] + ".curve.txt" for n in exported}, "--curves: one per fitted line, named as the exports")
for group, (_, path, _, _), ref in zip(names, data_sets, reference):
    stem = "".join(c if c.isascii() and c.isalnum() or c in "._-" else "_" for c in
                   group + "_c1")
    export = os.path.join("export", stem + ".txt")
    if not os.path.exists(os.path.join(WORK, export)):
        check(False, "--export: %s written" % export)
        continue
    _, again, _ = run(["-r", COUNT, "-q", export])
    again = csv_rows(again)[0]
    check(all(again[c] == ref[c] for c in ref if c != "file"),
          "--export: the batch on %s gives the row's digits" % export)
    _, console_export, _ = run([export, COUNT], program=CONSOLE)
    _, console_data, _ = run([path, COUNT], program=CONSOLE)
    check(console_export == console_data, "--export: quilmera on %s prints what it prints on "
                                          "the data file" % export)
with open(os.path.join(WORK, "rep.csv")) as f:
    rep = list(csv.reader(f))
check(rep[0][:3] == ["observer", "condition", "file"], "--replicates: grouping columns first")
# Group by group, in the table's order: the data files' replicates.
expected_rep = []
for group in first_seen:
    i = names.index(group)
    expected_rep += [r[1:] for r in reference_rep[1:] if r[0] == data_sets[i][1]]
check(len(expected_rep) > 0 and [r[3:] for r in rep[1:]] == expected_rep,
      "--replicates: the data files' replicates")

# --shard splits the groups (not the table's rows) into consecutive blocks: the parts in
# shard order are the whole run's groups, each whole.
for n in (2, 3):
    parts = [csv_rows(run(table_args + ["--table", "trials.csv", "--shard", "%d/%d" % (k, n)])[1])
             for k in range(1, n + 1)]
    check(all(parts[k - 1] == first[(k - 1) * len(first) // n:k * len(first) // n]
              for k in range(1, n + 1)), "--shard %d: the groups split in consecutive blocks" % n)

# Outside column names and values escaped in every format; the same values read back.
with open(os.path.join(WORK, "odd.csv"), "w", newline="") as f:
    writer = csv.writer(f)
    writer.writerow(['ob"s:\tx', "x", "r"])
    for i in range(40):
        writer.writerow(["a\tb\n" if i % 2 else '{"json"}', 1 + i % 4, i % 3 != 0])
odd = ["-r", "0", "-q", "--x", "x", "--response", "r", "--by", 'ob"s:\tx', "--criterion",
       "0.5", "--table", "odd.csv"]
values = {}
for fmt in ("csv", "tsv", "json", "jsonl", "table"):
    status, out, _ = run(odd + ["-f", fmt])
    if fmt == "csv":
        values[fmt] = [(r['ob"s:\tx'], r["status"]) for r in csv_rows(out)]
        check([v[0] for v in values[fmt]] == ['{"json"}', "a\tb\n"], "CSV: grouping values")
    elif fmt == "tsv":
        lines = [line.split("\t") for line in out.splitlines()]
        check(all(len(line) == len(lines[0]) for line in lines), "TSV: fields on every line")
        values[fmt] = [(line[0].replace("\\t", "\t").replace("\\n", "\n"), line[2])
                       for line in lines[1:]]
    elif fmt == "json":
        values[fmt] = [(r['ob"s:\tx'], r["status"]) for r in json.loads(out)["rows"]]
    elif fmt == "jsonl":
        values[fmt] = [(json.loads(l)['ob"s:\tx'], json.loads(l)["status"])
                       for l in out.splitlines()]
    else:
        check(len(out.splitlines()) == 3 and "\\t" in out, "table: escaped, one line per row")
for fmt in ("tsv", "json", "jsonl"):
    check(values[fmt] == values["csv"],
          "%s reads back the grouping column" % fmt)

# Groups the program refuses get error rows; the others are analysed.
with open(os.path.join(WORK, "refused.csv"), "w") as f:
    f.write("g,x,n,k\n")
    for i in range(501):
        f.write("many,%d,10,5\n" % i)
    f.write("zero,1,0,0\nzero,2,10,5\nabove,1,5,6\nabove,2,5,1\ngood,1,20,4\ngood,2,20,15\n")
    f.write("good,3,20,19\n")
status, out, _ = run(["-r", "0", "-q", "--compatible", "--x", "x", "--trials", "n",
                      "--positive", "k", "--by", "g", "--criterion", "0.5", "--table",
                      "refused.csv"])
rows = {r["g"]: r for r in csv_rows(out)}
check(status == 1, "refused groups: exit status 1")
check(rows["many"]["status"] == "error" and "Number of stimulus levels > 500" in
      rows["many"]["message"], "more than 500 levels: an error row")
check(rows["zero"]["status"] == "error" and rows["zero"]["message"].startswith(
    "Invalid counts for stimulus level 1"), "0 trials at a level: an error row")
check(rows["above"]["status"] == "error", "more positives than trials: an error row")
check(rows["good"]["status"] == "ok", "the other groups are analysed")
status, out, _ = run(["-r", "0", "-q", "--x", "x", "--trials", "n", "--positive", "k", "--by",
                      "g", "--criterion", "0.5", "--table", "refused.csv"])
rows = {r["g"]: r for r in csv_rows(out)}
check(rows["many"]["status"] != "error" and rows["many"]["levels"] == "501",
      "the default fit takes more than 500 levels")

# --skip-missing: dropped rows counted per group, right after the grouping columns.
with open(os.path.join(WORK, "gaps.csv"), "w") as f:
    f.write("g,x,r\nA,1,0\nA,NA,1\nA,2,1\nB,,1\nB,1,0\nB,2,1\nA,3,\n")
status, out, _ = run(["-r", "0", "-q", "--x", "x", "--response", "r", "--by", "g",
                      "--criterion", "0.5", "--skip-missing", "--table", "gaps.csv"])
header = out.splitlines()[0].split(",")
check(header[:3] == ["g", "dropped_rows", "file"], "dropped_rows after the grouping columns")
check([(r["g"], r["dropped_rows"], r["levels"]) for r in csv_rows(out)] ==
      [("A", "2", "2"), ("B", "1", "2")], "--skip-missing counts per group")

# Bad input stops the run before any analysis: status 1, file:line:column:value, no
# output file. A missing column is a usage error listing the columns.
bad_cases = [
    ("g,x,r\nA,1,1\nA,x1,0\n", [], 1, "bad.csv:3: column 'x': not a number: 'x1'"),
    ("g,x,r\nA,1,1\nA,2,maybe\n", [], 1,
     "bad.csv:3: column 'r': not a response (1/0, true/false, yes/no): 'maybe'"),
    ("g,x,r\nA,1,1\n\"B\nC\",2,\n", [], 1, "bad.csv:3: column 'r': missing value: ''"),
    ("g,x,n,k\nA,1,-2,0\n", ["--trials", "n", "--positive", "k"], 1,
     "bad.csv:2: column 'n': a negative count: '-2'"),
    ("g,x,n,k\nA,1,2,0.5\n", ["--trials", "n", "--positive", "k"], 1,
     "bad.csv:2: column 'k': a fractional count: '0.5'"),
    ("g,x,r\nA,NA,1\nA,1,2\n", ["--skip-missing"], 1,
     "bad.csv:3: column 'r': not a response (1/0, true/false, yes/no): '2'"),
    ("g,level,r\nA,1,1\n", [], 2, "bad.csv: no column 'x'; the columns are 'g', 'level', 'r'"),
]
for text, extra, expected_status, message in bad_cases:
    with open(os.path.join(WORK, "bad.csv"), "w") as f:
        f.write(text)
    os.makedirs(os.path.join(WORK, "out"), exist_ok=True)
    args = ["-q", "--x", "x", "--by", "g", "--criterion", "0.5", "--table", "bad.csv",
            "-o", "out/results.csv"]
    if "--trials" not in extra:
        args += ["--response", "r"]
    status, out, err = run(args + extra)
    check(status == expected_status and err == "quilmera-batch: %s\n" % message,
          "refused: %r gives %d and %r (got %d, %r)" % (text, expected_status, message,
                                                       status, err))
    check(os.listdir(os.path.join(WORK, "out")) == [], "refused: no output file")

# A table of several of the reader's 2 MiB chunks, which it parses on threads: the same
# rows at --jobs 1 and --jobs 8; a bad cell near its end refused alike, with its line.
big = ["subject,level,trials,positive,note"]
for i in range(200000):
    note = '"said ""no"",\nthen stopped"' if i % 1000 == 17 else "ok"
    big.append("p%d,%d,10,%d,%s" % (i // 4, i % 4 + 1, (i * 7) % 11, note))
with open(os.path.join(WORK, "big.csv"), "w") as out:
    out.write("\n".join(big) + "\n")
check(os.path.getsize(os.path.join(WORK, "big.csv")) > 3 * 2 ** 20, "the big table spans chunks")
BIG = ["-q", "-r", "0", "--table", "big.csv", "--x", "level", "--trials", "trials",
       "--positive", "positive", "--by", "subject", "--criterion", "0.5"]
status1, out1, err1 = run(BIG + ["-j", "1"])
status8, out8, err8 = run(BIG + ["-j", "8"])
check(len(csv_rows(out1)) == 50000, "the big table: one row per subject")
check((status1, out1, err1) == (status8, out8, err8),
      "the big table: the same rows at --jobs 1 and --jobs 8")
lines_before = sum(line.count("\n") + 1 for line in big[:190000])
big[190000] = "p47499,4,ten,3,ok"
with open(os.path.join(WORK, "big.csv"), "w") as out:
    out.write("\n".join(big) + "\n")
expected = ("quilmera-batch: big.csv:%d: column 'trials': not a whole number: 'ten'\n"
            % (lines_before + 1))
for jobs in ("1", "8"):
    status, out, err = run(BIG + ["-j", jobs])
    check((status, out, err) == (1, "", expected),
          "the big table's bad cell at --jobs %s: %r" % (jobs, err))

# Usage errors of the table options.
for args in (["--table", "trials.csv", "--x", "level", "--response", "answer"],
             ["--table", "trials.csv", "--x", "level", "--criterion", "0.5"],
             ["--table", "trials.csv", "--x", "level", "--response", "answer", "--criterion",
              "1.5"],
             ["--table", "trials.csv", "--x", "level", "--response", "answer", "--criterion",
              "0.5", "--by", "status"],
             ["--table", "trials.csv", "a.txt", "--x", "level", "--response", "answer",
              "--criterion", "0.5"],
             ["--x", "level", "a.txt"]):
    status, out, err = run(args)
    check(status == 2 and out == "" and err.endswith("Try 'quilmera-batch --help'.\n"),
          "usage error for %r" % args)

if FAILURES:
    print("%d check(s) failed" % len(FAILURES))
    sys.exit(1)
print("check_tables: ok")
