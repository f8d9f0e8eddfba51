#!/usr/bin/env python3
"""check_batch.py PROGRAM SOURCE_DIR WORK_DIR -- quilmera-batch as a pipeline runs it.

Runs the built program on copies of the shipped examples and of the end-to-end data files
(good ones, refused ones, one that does not exist and names with a comma, a quote and a
tab) and checks: the same bytes at --jobs 1 and --jobs 8; shards that together give the
whole run, row for row; the exit statuses and the shape of a usage error; every format read
back with Python's csv and json modules giving the same values; failed writes (a full
device, a closed pipe, a file size limit) ending with status 1, a message and no partial
output file; and nothing on standard error when it is not a terminal.
"""
import csv
import io
import signal
import json
import math
import os
import shutil
import subprocess
import sys

PROGRAM, SOURCE, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
FAILURES = []


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print("FAILED:", what)


def run(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, prefix=None):
    command = (prefix or []) + [PROGRAM] + args
    result = subprocess.run(command, stdin=stdin, stdout=stdout, stderr=subprocess.PIPE,
                            cwd=WORK, env={"PATH": "/usr/bin:/bin", "LC_ALL": "C"})
    return result.returncode, result.stdout, result.stderr.decode()


shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
inputs = []
for name in sorted(os.listdir(os.path.join(SOURCE, "examples"))):
    shutil.copy(os.path.join(SOURCE, "examples", name), os.path.join(WORK, name))
    inputs.append(name)
e2e = os.path.join(SOURCE, "tests", "e2e")
for case in sorted(os.listdir(e2e)):
    data = os.path.join(e2e, case, "data.txt")
    if os.path.isfile(data):
        shutil.copy(data, os.path.join(WORK, case + ".txt"))
        inputs.append(case + ".txt")
odd_names = ['comma, and "quote".txt', "tab\there.txt"]
for name in odd_names:
    shutil.copy(os.path.join(SOURCE, "examples", "detection.txt"), os.path.join(WORK, name))
inputs = inputs[:6] + odd_names + ["missing.txt"] + inputs[6:]
good = ["detection.txt", "two_afc.txt", "caution.txt"]
QUICK = ["-r", "100"]

# Threads change no byte; the rows come in argument order.
status1, jobs1, _ = run(QUICK + ["-j", "1"] + inputs)
status8, jobs8, err8 = run(QUICK + ["-j", "8"] + inputs)
check(jobs1 == jobs8, "--jobs 1 and --jobs 8 give the same bytes")
check(status1 == 1 and status8 == 1, "a run with refused files ends with status 1")
rows = list(csv.reader(io.StringIO(jobs1.decode())))
header, body = rows[0], rows[1:]
check(len(body) == len(inputs), "one row per input")
check([row[0] for row in body] == inputs, "rows in argument order, names read back exactly")
check(len(header) == 61 and header[31] == "caution_precision" and
      header[32:] == ["guess", "lapse", "deviance", "deviance_p", "chi_squared_p",
                      "deviance_p_mc", "gof_samples", "fit", "caution_not_maximum",
                      "sigmoid", "log_likelihood", "aic"] +
      ["%s%s" % (estimate, suffix) for estimate in ("slope_at_threshold", "width")
       for suffix in ("", "_sd", "_lo95", "_hi95", "_lo90", "_hi90")] +
      ["best_aic", "weibull_alpha", "weibull_beta", "interval", "dispersion"],
      "the columns")
check(all(row[60] == "" for row in body), "the dispersion column is empty without --overdispersion")
statuses = {row[0]: row[1] for row in body}
check(statuses["missing.txt"] == "error", "a missing file gives an error row")
check(statuses["detection.txt"] == "ok", "a good file gives an ok row")
# The exact fit finds no maximum on separated data, and a flat function (no line) where the
# proportions are equal.
check(set(statuses.values()) == {"ok", "error", "no_maximum", "no_line"},
      "ok, error, no_maximum and no_line rows")
check(statuses["caution.txt"] == "no_maximum" and
      statuses["no_line_fitted_equal_proportions.txt"] == "no_line",
      "separated responses have no maximum, equal proportions a flat fit")
check(all(row[39] == "ml" for row in body), "the fit column says ml")
_, compatible, _ = run(QUICK + ["--compatible"] + inputs)
compatible_body = list(csv.reader(io.StringIO(compatible.decode())))[1:]
check({row[1] for row in compatible_body} == {"ok", "error", "no_line"} and
      all(row[39] == "compatible" for row in compatible_body),
      "--compatible: ok, error and no_line rows, the fit column says compatible")
# --interval bca: the same rows but for the bounds (the SDs are the percentile ones) and the
# interval column; refused with --compatible, and an unknown method is a usage error.
# The default is bca for yes/no data (these files' model), percentile for forced choice.
_, bca, _ = run(QUICK + ["--interval", "bca"] + inputs)
_, percentile, _ = run(QUICK + ["--interval", "percentile"] + inputs)
bca_body = list(csv.reader(io.StringIO(bca.decode())))[1:]
percentile_body = list(csv.reader(io.StringIO(percentile.decode())))[1:]
check(bca == jobs1, "--interval bca is the default for yes/no data, byte for byte")
_, afc_default, _ = run(QUICK + ["--afc", "2"] + good)
_, afc_percentile, _ = run(QUICK + ["--afc", "2", "--interval", "percentile"] + good)
check(afc_default == afc_percentile and b",percentile," in afc_default,
      "--afc 2: percentile is the default, byte for byte")
bound = [i for i, name in enumerate(header) if name.endswith(("lo95", "hi95", "lo90", "hi90"))]
at = header.index("interval")
same = [i for i in range(len(header)) if i not in bound and header[i] not in ("message", "interval")]
check(all(b[at] == "bca" and p[at] == "percentile" and [b[i] for i in same] == [p[i] for i in same]
          for b, p in zip(bca_body, percentile_body)) and
      any(b[1] == "ok" and [b[i] for i in bound] != [p[i] for i in bound]
          for b, p in zip(bca_body, percentile_body)),
      "--interval bca: other bounds, every other cell the same, the interval column says bca")
status, out, err = run(QUICK + ["--interval", "bca", "--compatible"] + good)
check(status == 2 and out == b"" and err.splitlines()[0] ==
      "quilmera-batch: --interval: BCa bounds need the default fit, whose refits their "
      "jackknife makes; the compatible fit has percentile bounds only",
      "--interval bca --compatible refused (%s)" % err)
# --overdispersion: the beta-binomial fit's rows, the dispersion reported on every row with
# a line; refused with --compatible.
_, over, _ = run(QUICK + ["--overdispersion"] + inputs)
over_body = list(csv.reader(io.StringIO(over.decode())))[1:]
check([row[1] for row in over_body] == [row[1] for row in body] and
      all((row[60] != "" and float(row[60]) >= 0) == (row[1] == "ok") for row in over_body) and
      all(int(o[13]) == int(b[13]) - 1 for o, b in zip(over_body, body) if b[1] == "ok"),
      "--overdispersion: the same statuses, a dispersion on every ok row, one df fewer")
status, out, err = run(QUICK + ["--overdispersion", "--compatible"] + good)
check(status == 2 and out == b"" and
      "quilmera-batch: --overdispersion: beta-binomial counts need the default fit" in err,
      "--overdispersion --compatible refused (%s)" % err)
# --interval studentized: the default with --overdispersion, byte for byte; beside the
# percentile rows of the same replicates only the bounds, the message and the interval
# column differ; refused without --overdispersion.
_, over_studentized, _ = run(QUICK + ["--overdispersion", "--interval", "studentized"] + inputs)
_, over_percentile, _ = run(QUICK + ["--overdispersion", "--interval", "percentile"] + inputs)
over_percentile_body = list(csv.reader(io.StringIO(over_percentile.decode())))[1:]
check(over_studentized == over and b",studentized," in over,
      "--overdispersion: studentized is the default, byte for byte")
check(all(o[at] == "studentized" and p[at] == "percentile" and
          [o[i] for i in same] == [p[i] for i in same]
          for o, p in zip(over_body, over_percentile_body)) and
      any(o[1] == "ok" and [o[i] for i in bound] != [p[i] for i in bound]
          for o, p in zip(over_body, over_percentile_body)),
      "--interval studentized: other bounds, every other cell the same, the interval column "
      "says studentized")
status, out, err = run(QUICK + ["--interval", "studentized"] + good)
check(status == 2 and out == b"" and err.splitlines()[0] ==
      "quilmera-batch: --interval: studentized bounds are defined for beta-binomial counts "
      "(overdispersion), whose estimated dispersion they allow for; binomial counts have "
      "percentile or bca bounds",
      "--interval studentized without --overdispersion refused (%s)" % err)
status, out, err = run(QUICK + ["--interval", "bootstrap-t"] + good)
check(status == 2 and out == b"" and "--interval" in err, "--interval: an unknown method")
check(err8.count("\n") == 1 and "not analysed completely" in err8,
      "standard error holds one summary line, no progress, when it is not a terminal")

# A model: threads change no byte; one row per data set and criterion, the criteria in the
# order given and a data set's rows together, in argument order; every format the same rows.
MODEL = QUICK + ["--afc", "2", "--lapse-max", "0.06", "--log-x", "--criterion", "0.9,0.75",
                 "--gof"]
model_inputs = good + ["missing.txt"]
status1, model1, _ = run(MODEL + ["-j", "1", "--replicates", "rep1.csv"] + model_inputs)
status8, model8, _ = run(MODEL + ["-j", "8", "--replicates", "rep8.csv"] + model_inputs)
with open(os.path.join(WORK, "rep1.csv"), "rb") as a, open(os.path.join(WORK, "rep8.csv"), "rb") as b:
    check(model1 == model8 and a.read() == b.read(),
          "a model: --jobs 1 and --jobs 8 give the same bytes, replicates included")
check(status1 == 1, "a model: a missing file still ends with status 1")
model_rows = list(csv.DictReader(io.StringIO(model1.decode())))
check([(r["file"], r["criterion"]) for r in model_rows] ==
      [(f, c) for f in model_inputs for c in ("0.9", "0.75")],
      "a model: one row per data set and criterion, in order")
check(all(r["guess"] == "0.5" and r["gof_samples"] != "" and r["deviance_p_mc"] != ""
          for r in model_rows if r["status"] == "ok"), "a model: guess and --gof columns")
ok_rows = [r for r in model_rows if r["status"] == "ok"]
# caution.txt's responses jump from none to all: no maximum.
check(len(ok_rows) == 4 and all(float(r["threshold"]) > 0 for r in ok_rows) and
      all(float(a["threshold"]) > float(b["threshold"]) for a, b in zip(ok_rows[::2], ok_rows[1::2])),
      "a model: the threshold at 0.9 above the one at 0.75, on the stimulus scale")
check(all(r["intercept"] == s["intercept"] and r["lapse"] == s["lapse"]
          for r, s in zip(ok_rows[::2], ok_rows[1::2])), "a model: the fit repeats on each row")
_, model_jsonl, _ = run(MODEL + ["-f", "jsonl"] + model_inputs)
jsonl_rows = [json.loads(line) for line in model_jsonl.decode().splitlines()]
check([(r["file"], r["criterion"], r["deviance_p_mc"]) for r in jsonl_rows] ==
      [(r["file"], float(r["criterion"]), float(r["deviance_p_mc"]) if r["deviance_p_mc"] else None)
       for r in model_rows], "a model: JSON Lines holds the CSV's rows")
# Without --gof the Monte-Carlo columns are there and empty.
_, no_gof, _ = run(QUICK + ["--afc", "2"] + good)
no_gof_rows = list(csv.DictReader(io.StringIO(no_gof.decode())))
# caution.txt asks for the criterion 0.5, which a 2AFC model cannot reach: an error row.
check([r["status"] for r in no_gof_rows] == ["ok", "ok", "error"] and
      no_gof_rows[2]["message"].startswith("Criterion 0.5 is outside the range") and
      all(r["deviance_p_mc"] == r["gof_samples"] == "" and r["deviance_p"] != ""
          for r in no_gof_rows[:2]),
      "without --gof: deviance_p_mc and gof_samples empty; a file's criterion out of range")

# Shards: consecutive blocks, shard k of n taking positions floor((k-1)m/n) to
# floor(km/n)-1 of m, so the parts concatenated in shard order (the header from the first
# part only) are the whole run byte for byte, rows and replicates, in each format that
# joins by concatenation; more shards than files leave some parts empty.
m = len(inputs)
for fmt, n in (("csv", 3), ("jsonl", 4), ("tsv", m + 2)):
    _, whole, _ = run(QUICK + ["-f", fmt, "--replicates", "rep-whole." + fmt] + inputs)
    whole_lines = whole.decode().splitlines(keepends=True)
    body = whole_lines[0 if fmt == "jsonl" else 1:]
    joined, joined_rep, blocks = b"", b"", True
    for k in range(1, n + 1):
        extra = [] if k == 1 else ["--no-header"]
        rep = "rep-%d.%s" % (k, fmt)
        _, part, _ = run(QUICK + ["-f", fmt, "--shard", "%d/%d" % (k, n), "--replicates", rep]
                         + extra + inputs)
        lines = part.decode().splitlines(keepends=True)
        rows = lines[1:] if k == 1 and fmt != "jsonl" else lines
        blocks = blocks and rows == body[(k - 1) * m // n:k * m // n]
        joined += part
        with open(os.path.join(WORK, rep), "rb") as f:
            joined_rep += f.read()
    with open(os.path.join(WORK, "rep-whole." + fmt), "rb") as f:
        whole_rep = f.read()
    check(blocks, "%s, %d shards: shard k holds the whole run's block k" % (fmt, n))
    check(joined == whole and joined_rep == whole_rep and b"detection.txt" in whole_rep,
          "%s, %d shards: the parts concatenated are the whole run, replicates too" % (fmt, n))

# --files-from: the list's paths (CRLF, an empty line and a name with a tab included) after
# the arguments, from a file or standard input, give the run on the same paths as
# arguments; the list is read once, before any analysis.
with open(os.path.join(WORK, "list.txt"), "wb") as f:
    f.write(b"\n".join(name.encode() for name in inputs[1:5]) + b"\r\n\n" +
            b"\n".join(name.encode() for name in inputs[5:]))
_, from_args, _ = run(QUICK + inputs)
_, from_list, _ = run(QUICK + [inputs[0], "--files-from", "list.txt"])
with open(os.path.join(WORK, "list.txt"), "rb") as listing:
    _, from_stdin, _ = run(QUICK + ["--files-from", "-", inputs[0]], stdin=listing)
check(from_list == from_args and from_stdin == from_args,
      "--files-from: the list's paths after the arguments, from a file or standard input")
for args, message in (
        (["--files-from", "no-such-list"], "--files-from: cannot read 'no-such-list': No such file or directory"),
        (["--files-from", "-", "-"], "standard input ('-') given more than once"),
        (["--files-from", "empty.txt"], "--files-from: 'empty.txt' names no file"),
        (["--files-from", "list.txt", "--table", "t.csv", "--x", "x", "--response", "r",
          "--criterion", "0.5"], "--files-from and --table cannot be given together")):
    open(os.path.join(WORK, "empty.txt"), "w").close()
    status, out, err = run(args)
    check(status == 2 and out == b"" and err.splitlines()[:1] == ["quilmera-batch: " + message],
          "--files-from refused: %s (status %d, %r)" % (message, status, err[:300]))

# --exit-zero-on-row-errors: the same table, status 0 although rows are not ok, the summary
# line still on standard error; a failed write still ends with status 1.
status, out, err = run(QUICK + ["--exit-zero-on-row-errors"] + inputs)
check(status == 0 and out == from_args and "not analysed completely" in err,
      "--exit-zero-on-row-errors: status 0 with rows not ok, same table, same summary line")
os.makedirs(os.path.join(WORK, "a-directory"), exist_ok=True)
status, _, err = run(QUICK + ["--exit-zero-on-row-errors", "-o", "a-directory"] + good)
check(status == 1 and err.startswith("quilmera-batch: "),
      "--exit-zero-on-row-errors: an output that cannot be written still gives status 1")

# Exit statuses and usage errors.
status, out, err = run(QUICK + good[:2])
check(status == 0 and err == "", "all rows ok: status 0, nothing on standard error")
for args in (["--bogus"] + good, ["-r", "x"] + good, ["--curves", ".", "a/s.txt", "b/s.dat"],
             []):
    status, out, err = run(args)
    lines = err.splitlines()
    check(status == 2 and out == b"" and len(lines) == 2 and
          lines[0].startswith("quilmera-batch: ") and
          lines[1] == "Try 'quilmera-batch --help'.", "usage error shape for %r" % args)
status, out, _ = run(["--version"])
check(status == 0 and out == b"quilmera-batch 2.4\n", "--version")

# Standard input, and its name.
with open(os.path.join(WORK, "detection.txt"), "rb") as data:
    status, out, _ = run(QUICK + ["-"], stdin=data)
check(status == 0 and out.decode().splitlines()[1].split(",")[:2] == ["-", "ok"],
      "'-' reads standard input")
stdin_row = out.decode().splitlines()[1].split(",")[1:]
check(stdin_row == jobs1.decode().splitlines()[1 + inputs.index("detection.txt")].split(",")[1:],
      "a row depends on its data, not on its position or its source")

# Every format read back gives the same values.
def from_text(column, text):
    if column in ("file", "status", "message", "fit", "sigmoid", "interval"):
        return text
    if text == "":
        return None
    if text in ("TRUE", "FALSE"):
        return text == "TRUE"
    if column in ("levels", "df", "replications", "attempts", "gof_samples"):
        return int(text)
    return float(text)


def tsv_unescape(text):
    out, i = "", 0
    while i < len(text):
        if text[i] == "\\" and i + 1 < len(text):
            out += {"t": "\t", "n": "\n", "r": "\r", "\\": "\\"}[text[i + 1]]
            i += 2
        else:
            out += text[i]
            i += 1
    return out


tables = {}
for fmt in ("csv", "tsv", "json", "jsonl"):
    _, out, _ = run(QUICK + ["-f", fmt] + inputs)
    text = out.decode()
    if fmt == "csv":
        rows = list(csv.reader(io.StringIO(text)))
        tables[fmt] = [{c: from_text(c, v) for c, v in zip(rows[0], r)} for r in rows[1:]]
    elif fmt == "tsv":
        lines = [line.split("\t") for line in text.splitlines()]
        check(all(len(line) == len(header) for line in lines), "TSV: a field per column on every line")
        tables[fmt] = [{c: from_text(c, tsv_unescape(v)) for c, v in zip(lines[0], r)}
                       for r in lines[1:]]
    elif fmt == "json":
        document = json.loads(text)
        check(document["version"] == "2.4" and document["seed"] == 19961996 and
              document["replications"] == 100, "JSON document members")
        tables[fmt] = document["rows"]
    else:
        tables[fmt] = [json.loads(line) for line in text.splitlines()]
for fmt in ("tsv", "json", "jsonl"):
    check(tables[fmt] == tables["csv"], "%s gives the values CSV gives" % fmt)
_, compatible_json, _ = run(QUICK + ["--compatible", "-f", "json", "detection.txt"])
check(json.loads(compatible_json.decode())["rows"][0]["threshold"] == 5.728772,
      "the shortest digits that read back as the float, in JSON too")

# -f table is for a person at a terminal: a compact view within 100 columns, one line
# per row, the rows in argument order; --columns chooses columns by name in any format.
_, out, _ = run(QUICK + ["-f", "table"] + inputs)
lines = out.decode().splitlines()
check(len(lines) == len(inputs) + 1, "table: a header and one line per row")
check(max(len(line) for line in lines) <= 100,
      "table: within 100 columns (%d)" % max(len(line) for line in lines))
check(lines[0].split()[:3] == ["file", "status", "crit"], "table: the compact columns")
detection = lines[1 + inputs.index("detection.txt")]
check("5.729 [" in detection and detection.split()[1] == "ok",
      "table: the threshold with its interval (%s)" % detection)
check("error" in lines[1 + inputs.index("missing.txt")] and
      "Failed to open" in lines[1 + inputs.index("missing.txt")], "table: an error's message")
chosen = ["threshold", "file", "threshold_lo95"]
for fmt in ("csv", "json", "table"):
    status, out, _ = run(QUICK + ["-f", fmt, "--columns", ",".join(chosen)] + good)
    text = out.decode()
    if fmt == "csv":
        rows = list(csv.reader(io.StringIO(text)))
        check(rows[0] == chosen and all(len(r) == 3 for r in rows), "--columns: CSV columns")
        check([r[1] for r in rows[1:]] == good and
              float(rows[1][0]) == tables["csv"][inputs.index(good[0])]["threshold"],
              "--columns: CSV values are the full table's")
    elif fmt == "json":
        check([list(r) for r in json.loads(text)["rows"]] == [chosen] * len(good),
              "--columns: JSON members in order")
    else:
        check(text.splitlines()[0].split() == chosen, "--columns: the table's header")
status, _, err = run(["--columns", "threshold,slope"] + good)
check(status == 2 and "'slope' is not a column" in err, "--columns: an unknown name (%s)" % err)
check(not any(isinstance(v, float) and not math.isfinite(v)
              for row in tables["csv"] for v in row.values()), "finite values only here")

# --output: the same bytes, written in full or not at all.
target = os.path.join(WORK, "out", "results.csv")
os.makedirs(os.path.dirname(target))
status, out, _ = run(QUICK + ["-j", "3", "-o", target] + inputs)
with open(target, "rb") as written:
    check(status == 1 and out == b"" and written.read() == jobs1, "--output writes the table")
with open(target, "w") as old:
    old.write("an earlier run\n")
status, _, err = run(QUICK + ["-o", target, "--replicates", target + ".rep"] + inputs,
                     prefix=["sh", "-c", 'ulimit -f 2; exec "$@"', "sh"])
check(status == -signal.SIGXFSZ and err == "",
      "a write beyond the file size limit ends the run by SIGXFSZ, without a word")
with open(target) as old:
    check(old.read() == "an earlier run\n", "a failed run leaves the earlier file as it was")
check(sorted(os.listdir(os.path.dirname(target))) == ["results.csv"],
      "a failed run leaves no temporary or partial file")
status, _, err = run(QUICK + ["-o", os.path.join(WORK, "no", "such", "dir.csv")] + good)
check(status == 1 and "cannot create" in err, "an output that cannot be created")

# Standard output that cannot be written: a full device, a closed pipe.
with open("/dev/full", "wb") as full:
    status, _, err = run(QUICK + good, stdout=full)
check(status == 1 and "No space left on device" in err, "standard output on a full device")
# A plot or curve that cannot be written in full (a file size limit stands in for a full disk):
# the system's reason, status 1, and no partial or temporary plot file left behind.
import resource
os.makedirs(os.path.join(WORK, "small"))
for option, limit in (("--plots", 4096), ("--curves", 512)):
    def small_files(limit=limit):
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    limited = subprocess.run([PROGRAM, "-q", "-r", "20", "-o", "/dev/null", option, "small"] +
                             good, cwd=WORK, capture_output=True, preexec_fn=small_files,
                             check=False)
    check(limited.returncode == 1 and "cannot write small/" in limited.stderr.decode() and
          "File too large" in limited.stderr.decode() and
          os.listdir(os.path.join(WORK, "small")) == [],
          option + ": a file that cannot be written: the reason, status 1, nothing left behind")
process = subprocess.Popen([PROGRAM, "-r", "2000"] + good * 20, cwd=WORK,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
process.stdout.close()
err = process.stderr.read().decode()
check(process.wait() == -signal.SIGPIPE and err == "",
      "standard output a closed pipe: the run ends by SIGPIPE, quietly, as head's users expect")

# --replicates: every accepted replicate, in order; --curves: one file per fitted line.
os.makedirs(os.path.join(WORK, "curves"))
status, out, _ = run(["-r", "50", "--compatible", "--replicates", "rep.csv", "--curves", "curves"]
                     + good)
with open(os.path.join(WORK, "rep.csv")) as replicates:
    rep = list(csv.reader(replicates))
check(rep[0] == ["file", "replicate", "intercept", "gradient", "threshold",
                 "inverse_gradient", "lapse", "sigmoid"] and len(rep) == 1 + 50 * len(good) and
      all(r[7] == "normal" for r in rep[1:]),
      "--replicates holds every accepted replicate")
check([r[0] for r in rep[1:]] == [name for name in good for _ in range(50)] and
      [int(r[1]) for r in rep[1:]] == list(range(1, 51)) * len(good), "replicates in order")
check(sorted(os.listdir(os.path.join(WORK, "curves"))) ==
      sorted(name[:-4] + ".curve.txt" for name in good), "one curve per data set")
with open(os.path.join(WORK, "curves", "detection.curve.txt")) as curve, \
        open(os.path.join(e2e, "typical_detection_default_count", "expected_curve.txt")) as ref:
    check(curve.read() == ref.read(), "the curve is quilmera's fitted_curve.txt")

# --sigmoid: the named function fits every data set, its name in the sigmoid column; the
# Weibull gives its alpha and beta, and refuses a level at or below 0 (an error row); an
# unknown name or another sigmoid with --compatible is a usage error naming the option.
_, default_rows, _ = run(QUICK + good)
_, normal_rows, _ = run(QUICK + ["--sigmoid", "normal"] + good)
check(default_rows == normal_rows, "--sigmoid normal: the default rows, byte for byte")
_, weibull_out, _ = run(QUICK + ["--sigmoid", "weibull", "detection.txt", "two_afc.txt",
                                 "no_line_fitted_equal_proportions.txt"])
weibull_rows = list(csv.DictReader(io.StringIO(weibull_out.decode())))
check([r["sigmoid"] for r in weibull_rows] == ["weibull"] * 3 and
      all(r["weibull_alpha"] != "" and float(r["weibull_beta"]) > 0 and
          float(r["aic"]) == float(r["aic"]) for r in weibull_rows[:2]),
      "--sigmoid weibull: the sigmoid column, alpha and beta")
with open(os.path.join(WORK, "zero_level.txt"), "w") as f:
    f.write("3 0.5\n0 10 2\n1 10 5\n2 10 9\n")
_, zero_out, _ = run(QUICK + ["--sigmoid", "weibull", "zero_level.txt"])
zero_row = list(csv.DictReader(io.StringIO(zero_out.decode())))[0]
check(zero_row["status"] == "error" and "not positive" in zero_row["message"],
      "--sigmoid weibull: a level of 0 is refused")
# Several sigmoids: one row per data set, criterion and sigmoid, in the order given, each
# the row of that sigmoid alone; best_aic TRUE on the smallest AIC of each data set and
# criterion; the replicates of each with its name, numbered from 1; a curve file each.
SEVERAL = QUICK + ["--criterion", "0.75,0.9", "--sigmoid", "logistic,normal,weibull"]
status, several_out, _ = run(SEVERAL + ["--replicates", "rep_several.csv", "--curves",
                                        "curves_several", "-j", "3", "detection.txt",
                                        "caution.txt"])
several = list(csv.DictReader(io.StringIO(several_out.decode())))
check([(r["file"], r["criterion"], r["sigmoid"]) for r in several] ==
      [(f, c, s) for f in ("detection.txt", "caution.txt") for c in ("0.75", "0.9")
       for s in ("logistic", "normal", "weibull")], "several sigmoids: the rows in order")
for r in several[:6]:
    _, alone, _ = run(QUICK + ["--criterion", "0.75,0.9", "--sigmoid", r["sigmoid"],
                               "detection.txt"])
    alone_rows = [a for a in csv.DictReader(io.StringIO(alone.decode()))
                  if a["criterion"] == r["criterion"]]
    check({k: v for k, v in alone_rows[0].items() if k != "best_aic"} ==
          {k: v for k, v in r.items() if k != "best_aic"},
          "several sigmoids: each row is its sigmoid's own (%s %s)" % (r["sigmoid"], r["criterion"]))
for block in (several[0:3], several[3:6]):
    best = min(block, key=lambda r: float(r["aic"]))
    check([r["best_aic"] for r in block] == ["TRUE" if r is best else "FALSE" for r in block],
          "best_aic on the smallest AIC of the data set and criterion")
check(all(r["best_aic"] == "" and r["status"] == "no_maximum" for r in several[6:]),
      "best_aic empty without an AIC")
with open(os.path.join(WORK, "rep_several.csv")) as f:
    rep_several = list(csv.reader(f))[1:]
check([(r[0], r[7]) for r in rep_several] ==
      [("detection.txt", s) for s in ("logistic", "normal", "weibull") for _ in range(100)] and
      [int(r[1]) for r in rep_several] == list(range(1, 101)) * 3,
      "several sigmoids: each one's replicates, numbered from 1")
check(sorted(os.listdir(os.path.join(WORK, "curves_several"))) ==
      ["detection.%s.curve.txt" % s for s in ("logistic", "normal", "weibull")],
      "several sigmoids: a curve file each")
for args, text in ((["--sigmoid", "probit"], "--sigmoid: 'probit' is not a sigmoid"),
                   (["--sigmoid", "normal,logistic,normal"], "--sigmoid: normal given twice"),
                   (["--sigmoid", "normal,logistic", "--compatible"],
                    "--sigmoid: the compatible fit has the cumulative normal only, not logistic"),
                   (["--sigmoid", "logistic", "--compatible"],
                    "--sigmoid: the compatible fit has the cumulative normal only")):
    status, _, err = run(args + ["detection.txt"])
    check(status == 2 and text in err, "usage error: " + text)

if FAILURES:
    print("%d check(s) failed" % len(FAILURES))
    sys.exit(1)
print("check_batch: ok")
