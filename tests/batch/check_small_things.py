#!/usr/bin/env python3
"""check_small_things.py PROGRAM CONSOLE_PROGRAM SOURCE_DIR WORK_DIR -- what a user trips
on with quilmera-batch.

  - the README's first command (its quilmera run) and then its quilmera-batch commands on
    examples/*.txt, as written: the curve file stays out of the examples folder, and no
    row is an error row;
  - `| head -1` with -q: the run ends by SIGPIPE without a word;
  - group values outside ASCII (ü, é, Müller, 被试者) kept as UTF-8 in file names and plot
    names, other characters made '_';
  - --skip-missing drops a row whose grouping cell is empty or NA (no error row of its own);
  - responses written 1.0 / 0.0 read as 1 / 0, with the rows of 1 / 0;
  - a criterion of 0.9 written 0.9, and every float cell the shortest text that reads back
    as its float (checked against Python's own shortest repr of the float32 value);
  - resources: a field beyond the reader's 1 MiB limit is refused with file and line, in
    bounded memory (a 128 MiB field, under 64 MB); a data file whose first line never ends (a FIFO fed forever) is
    refused with a message instead of being read for ever; an --x-label of 100,000
    characters costs about what one of 25,000 does, times four.
"""
import csv
import io
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from script_checks import ENVIRONMENT, check, finish  # noqa: E402

PROGRAM, CONSOLE, SOURCE, WORK = sys.argv[1:5]



def run(args, cwd=WORK, stdin=subprocess.DEVNULL, timeout=120, preexec_fn=None):
    result = subprocess.run([PROGRAM] + args, cwd=cwd, stdin=stdin, capture_output=True,
                            env=ENVIRONMENT, timeout=timeout, preexec_fn=preexec_fn, check=False)
    return result.returncode, result.stdout.decode("utf-8", "replace"), result.stderr.decode()


def rows_of(text):
    return list(csv.DictReader(io.StringIO(text)))


shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)

# ---- The README's commands, as written ---------------------------------------------
top = os.path.join(WORK, "readme")
shutil.copytree(os.path.join(SOURCE, "examples"), os.path.join(top, "examples"))
with open(os.path.join(SOURCE, "README.md")) as f:
    readme = f.read()
first = readme.split("```sh\n", 1)[1].splitlines()[0]
console_run = first.rsplit("&& ", 1)[1]
check(console_run.startswith("build/quilmera "), "the README's first command ends with a quilmera run")
subprocess.run(console_run.replace("build/quilmera", CONSOLE, 1), shell=True, cwd=top,
               env=ENVIRONMENT, capture_output=True, check=False)
check(not os.path.exists(os.path.join(top, "examples", "fitted_curve.txt")),
      "the README's first command leaves the examples folder to the data files")
batch_lines = [line for line in re.findall(r"^build/quilmera-batch .*$", readme, re.M)
               if "examples/*.txt" in line]
check(len(batch_lines) >= 2, "the README's batch commands on examples/*.txt")
data_files = sorted("examples/" + name for name in os.listdir(os.path.join(top, "examples"))
                    if name.endswith(".txt"))
for line in batch_lines:
    results = os.path.join(top, "results.csv")
    if os.path.exists(results):
        os.unlink(results)
    result = subprocess.run(line.replace("build/quilmera-batch", PROGRAM + " -q", 1), shell=True,
                            cwd=top, env=ENVIRONMENT, capture_output=True, check=False)
    with open(results) as f:
        written = rows_of(f.read())
    # One row per example data file, none of them an error row (a curve file read as data);
    # caution.txt's responses jump from none to all, which the exact fit reports.
    check(result.returncode in (0, 1) and sorted(r["file"] for r in written) == data_files and
          not any(r["status"] == "error" for r in written),
          "%s: runs as written after the first command, a row per data file (%d, %r)" %
          (line, result.returncode, [(r["file"], r["status"]) for r in written]))

# ---- | head -1 -------------------------------------------------------------------------
names = []
for i in range(300):
    name = "set%03d.txt" % i
    shutil.copy(os.path.join(SOURCE, "examples", "detection.txt"), os.path.join(WORK, name))
    names.append(name)
process = subprocess.Popen([PROGRAM, "-q", "-r", "100", "-j", "2"] + names, cwd=WORK,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=ENVIRONMENT)
process.stdout.readline()
process.stdout.close()
err = process.stderr.read().decode()
check(process.wait() == -signal.SIGPIPE and err == "",
      "| head -1: ended by SIGPIPE, no message (%r)" % err)

# ---- Group values outside ASCII --------------------------------------------------------
values = ["ü", "é", "Müller", "被试者", "a/b c"]
with open(os.path.join(WORK, "groups.csv"), "w", encoding="utf-8") as f:
    f.write("g,x,r\n")
    for value in values + ["", "NA"]:
        for x in range(1, 6):
            for i in range(6):
                f.write("%s,%d,%s\n" % (value, x, "1.0" if (x * i) % 4 else "0.0"))
status, out, err = run(["-q", "-r", "20", "--table", "groups.csv", "--x", "x", "--response", "r",
                        "--by", "g", "--criterion", "0.9", "--skip-missing", "--plots", "plots",
                        "--report", "groups.html"])
rows = rows_of(out)
check(status == 0 and [r["g"] for r in rows] == values,
      "--skip-missing: rows with an empty or NA grouping cell dropped, no error row (%d, %r)" %
      (status, [r["g"] for r in rows]))
check(sorted(os.listdir(os.path.join(WORK, "plots"))) ==
      sorted(["ü.svg", "é.svg", "Müller.svg", "被试者.svg", "a_b_c.svg"]),
      "plot files keep letters of every script: %r" % sorted(os.listdir(os.path.join(WORK, "plots"))))
with open(os.path.join(WORK, "groups.html"), encoding="utf-8") as f:
    page = f.read()
check("Müller" in page and "被试者" in page and "M__ller" not in page,
      "the report names the plots with the values as UTF-8")
check(all(r["criterion"] == "0.9" for r in rows), "a criterion of 0.9 is written 0.9")

# Responses 1.0 / 0.0 give the rows of 1 / 0.
with open(os.path.join(WORK, "groups.csv"), encoding="utf-8") as f:
    text = f.read()
with open(os.path.join(WORK, "integers.csv"), "w", encoding="utf-8") as f:
    f.write(text.replace(",1.0\n", ",1\n").replace(",0.0\n", ",0\n"))
status, integer_out, _ = run(["-q", "-r", "20", "--table", "integers.csv", "--x", "x",
                              "--response", "r", "--by", "g", "--criterion", "0.9",
                              "--skip-missing"])
check(status == 0 and integer_out.replace("integers.csv", "groups.csv") == out,
      "responses written 1.0 / 0.0 give the rows of 1 / 0")


# Every float cell with a point or an exponent: it reads back as a float32, and no text
# with fewer significant digits does (found here by trying 1 to 9 digits with Python's
# correctly rounded conversions).
def as_float32(value):
    return struct.unpack("f", struct.pack("f", value))[0]


def fewest_digits(value):
    return next(d for d in range(1, 10) if as_float32(float("%.*g" % (d, value))) == value)


def digits_of(cell):
    mantissa = cell.split("e")[0].lstrip("-")
    return max(1, len(mantissa.replace(".", "").lstrip("0")))


status, out, _ = run(["-q", "-r", "200", "--afc", "2", "--lapse-max", "0.06", "--criterion",
                      "0.9,0.75", os.path.join(SOURCE, "examples", "two_afc.txt"),
                      os.path.join(SOURCE, "examples", "detection.txt")])
long_cells = []
cells = 0
for row in rows_of(out):
    for column, cell in row.items():
        if column == "file" or not re.fullmatch(r"-?[0-9]*\.?[0-9]+(e[-+][0-9]+)?", cell) or \
                not re.search(r"[.e]", cell):
            continue
        cells += 1
        value = as_float32(float(cell))
        if as_float32(value) != float(cell) and digits_of(cell) > 9 or \
                digits_of(cell) != fewest_digits(value):
            long_cells.append((column, cell, fewest_digits(value)))
check(status == 0 and cells > 40 and long_cells == [],
      "every float cell in its shortest form (%d cells): %r" % (cells, long_cells[:5]))

# ---- Resources -------------------------------------------------------------------------
# A field of 128 MiB: refused by file and line as it passes the limit, not read whole
# (today's reader peaks at some 14 MB; one that held the field, at 660 MB). The sanitizer
# builds' memory is their own: there only the message is checked.
wide = os.path.join(WORK, "wide.csv")
with open(wide, "w") as f:
    f.write("g,x,r\nA,1,1\n")
    # Written a MiB at a time: the program's peak below counts this process's memory too,
    # which the forked child shares until it runs the program.
    f.write('A,2,"')
    for _ in range(128):
        f.write("y" * (1 << 20))
    f.write('"\n')
process = subprocess.Popen([PROGRAM, "-q", "--table", "wide.csv", "--x", "x", "--response", "r",
                            "--by", "g", "--criterion", "0.75"], cwd=WORK, env=ENVIRONMENT,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
err = process.stderr.read().decode()
_, wait_status, usage = os.wait4(process.pid, 0)
process.returncode = os.waitstatus_to_exitcode(wait_status)
os.unlink(wide)
sanitized = os.environ.get("QUILMERA_SANITIZED") == "1"
check(process.returncode == 1 and "wide.csv:3: a field longer than 1048576 bytes" in err and
      (sanitized or usage.ru_maxrss < 64 * 1024),
      "a 128 MiB field: refused with the file and line, peak %d KB (%r)" %
      (usage.ru_maxrss, err[:200]))

# A first line that never ends: a FIFO fed without a line end.
fifo = os.path.join(WORK, "endless")
os.mkfifo(fifo)
stop = threading.Event()


def feed():
    try:
        with open(fifo, "wb") as f:
            while not stop.is_set():
                f.write(b"1" * 65536)
    except (BrokenPipeError, OSError):
        pass


feeder = threading.Thread(target=feed)
feeder.start()
started = time.monotonic()
try:
    status, out, err = run(["-q", "-r", "0", "endless"], timeout=60)
except subprocess.TimeoutExpired:
    status, out, err = None, "", "timed out"
stop.set()
feeder.join(10)
check(status == 1 and "first line" in out + err and time.monotonic() - started < 30,
      "a data file whose first line never ends is refused (%r, %r)" % (status, (out + err)[-200:]))


# --x-label: linear time in its length.
def label_time(length):
    best = None
    for _ in range(3):
        started = time.monotonic()
        run(["-q", "-r", "0", "--plots", "labels", "--x-label", "w " * (length // 2),
             os.path.join(SOURCE, "examples", "detection.txt")])
        elapsed = time.monotonic() - started
        best = elapsed if best is None else min(best, elapsed)
    return best


short, long = label_time(25000), label_time(100000)
check(long < 6 * short + 0.5, "--x-label: 4 times as long costs %.2f s against %.2f s" % (long, short))

finish("check_small_things")
