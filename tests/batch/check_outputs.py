#!/usr/bin/env python3
"""check_outputs.py PROGRAM SOURCE_DIR WORK_DIR -- quilmera-batch's outputs as a careless
user and an attacker would try them.

  - an output that is an input (by name, by a symbolic or a hard link, through standard
    input, a glob in the output's place, a table, a file a folder option would write) is a
    usage error before anything is written, and every input keeps its bytes;
  - targets are written as what they are: a symbolic link stays a link, a file with two
    hard links keeps both and its mode, a replaced file keeps its permission bits (and, for
    root, its owner), a FIFO is written to its reader, '-' and /dev/fd/N are the streams
    themselves, and as root a device node stays a device node;
  - an output that cannot be written (a folder, a read-only folder, a folder option under
    a regular file) fails within a second, before a long analysis, and writes nothing;
  - each ending signal, sent mid-run, removes every temporary file and ends the process
    by that signal.
Targets are made in private temporary folders; those that need a user without root's
rights run as 'nobody' when the suite runs as root. Nothing in /dev is touched.
"""
import grp
import os
import pwd
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from script_checks import ENVIRONMENT, check, finish  # noqa: E402

PROGRAM, SOURCE, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
ROOT = os.geteuid() == 0
QUICK = ["-q", "-r", "20"]



def run(args, cwd, stdin=subprocess.DEVNULL, prefix=(), pass_fds=(), timeout=120):
    result = subprocess.run(list(prefix) + [PROGRAM] + args, cwd=cwd, stdin=stdin,
                            capture_output=True, env=ENVIRONMENT, pass_fds=pass_fds,
                            timeout=timeout, check=False)
    return result.returncode, result.stdout, result.stderr.decode()


def fresh(name):
    """A private folder holding the three examples."""
    folder = os.path.join(WORK, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    os.chmod(folder, 0o700)
    for example in ("detection.txt", "two_afc.txt", "caution.txt"):
        shutil.copy(os.path.join(SOURCE, "examples", example), os.path.join(folder, example))
    return folder


def contents(folder):
    """Every file below folder: its bytes, or what it is."""
    found = {}
    for top, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(top, name)
            info = os.lstat(path)
            if stat.S_ISLNK(info.st_mode):
                found[path] = "link to " + os.readlink(path)
            elif stat.S_ISREG(info.st_mode):
                with open(path, "rb") as f:
                    found[path] = f.read()
            else:
                found[path] = "special %o" % stat.S_IFMT(info.st_mode)
    return found


shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)

# ---- Never onto an input ---------------------------------------------------------------
folder = fresh("inputs")
with open(os.path.join(folder, "trials.csv"), "w") as table:
    table.write("x,r\n" + "".join("%d,%d\n" % (x, (x * 7 + i) % 3 > 0)
                                  for x in range(1, 6) for i in range(8)))
os.symlink("detection.txt", os.path.join(folder, "link.txt"))
os.link(os.path.join(folder, "two_afc.txt"), os.path.join(folder, "hard.txt"))
os.makedirs(os.path.join(folder, "curves"))
shutil.copy(os.path.join(folder, "detection.txt"), os.path.join(folder, "curves", "detection.curve.txt"))
os.makedirs(os.path.join(folder, "plots"))
shutil.copy(os.path.join(folder, "detection.txt"), os.path.join(folder, "plots", "other.svg"))
TABLE = ["--table", "trials.csv", "--x", "x", "--response", "r", "--criterion", "0.75"]
cases = [
    # -o *.txt with the output's name forgotten: the glob's first file takes its place.
    (["-o", "caution.txt", "detection.txt", "two_afc.txt"], "--output"),
    (["--replicates", "caution.txt", "detection.txt", "two_afc.txt"], "--replicates"),
    (["--report", "caution.txt", "detection.txt", "two_afc.txt"], "--report"),
    (["-o", "detection.txt", "detection.txt"], "--output"),
    (TABLE + ["-o", "trials.csv"], "--output"),
    (TABLE + ["--replicates", "trials.csv"], "--replicates"),
    (["-o", "link.txt", "detection.txt"], "--output"),
    (["--report", "hard.txt", "two_afc.txt"], "--report"),
    (["--curves", "curves", "detection.txt", "curves/detection.curve.txt"], "--curves"),
    (["--plots", "plots", "plots/other.svg"], "--plots"),
    (["-o", "out.csv", "--replicates", "out.csv", "detection.txt"], "--output and --replicates"),
    (["--replicates", "-", "detection.txt"], "--output and --replicates"),
]
for args, option in cases:
    before = contents(folder)
    status, out, err = run(QUICK + args, folder)
    check(status == 2 and out == b"" and option in err and contents(folder) == before,
          "%r: a usage error naming %s, every file as it was (%d, %r)" % (args, option, status, err))
with open(os.path.join(folder, "detection.txt"), "rb") as data:
    before = contents(folder)
    status, _, err = run(QUICK + ["-o", "detection.txt", "-"], folder, stdin=data)
check(status == 2 and "standard input" in err and contents(folder) == before,
      "an output that is the file on standard input is refused")

# ---- Targets as they are ---------------------------------------------------------------
folder = fresh("targets")
status, expected, _ = run(QUICK + ["detection.txt"], folder)
check(status == 0 and expected.startswith(b"file,status"), "the table on standard output")


def table_of(path):
    with open(path, "rb") as f:
        return f.read()


target = os.path.join(folder, "real.csv")
with open(target, "w") as f:
    f.write("old\n")
os.chmod(target, 0o640)
os.symlink("real.csv", os.path.join(folder, "link.csv"))
os.symlink("later.csv", os.path.join(folder, "dangling.csv"))
status, _, _ = run(QUICK + ["-o", "link.csv", "detection.txt"], folder)
check(status == 0 and os.path.islink(os.path.join(folder, "link.csv")) and
      table_of(target) == expected and stat.S_IMODE(os.stat(target).st_mode) == 0o640,
      "a symbolic link stays a link; its target is replaced and keeps its mode 0640")
status, _, _ = run(QUICK + ["-o", "dangling.csv", "detection.txt"], folder)
check(status == 0 and os.path.islink(os.path.join(folder, "dangling.csv")) and
      table_of(os.path.join(folder, "later.csv")) == expected,
      "a dangling link stays a link; the file it names is made")
hard = os.path.join(folder, "hard.csv")
with open(hard, "w") as f:
    f.write("old\n")
os.chmod(hard, 0o600)
os.link(hard, hard + ".2")
inode = os.stat(hard).st_ino
status, _, _ = run(QUICK + ["-o", "hard.csv", "detection.txt"], folder)
info = os.stat(hard)
check(status == 0 and info.st_ino == inode and info.st_nlink == 2 and
      stat.S_IMODE(info.st_mode) == 0o600 and table_of(hard + ".2") == expected,
      "a file with two hard links is written in place: the links and the mode 0600 kept")
fifo = os.path.join(folder, "fifo")
os.mkfifo(fifo)
received = []
reader = threading.Thread(target=lambda: received.append(table_of(fifo)))
reader.start()
status, _, _ = run(QUICK + ["-o", "fifo", "detection.txt"], folder)
reader.join(30)
check(status == 0 and stat.S_ISFIFO(os.lstat(fifo).st_mode) and received == [expected],
      "a FIFO with a reader waiting: the reader gets the table, the FIFO stays a FIFO")
status, out, _ = run(QUICK + ["-o", "-", "detection.txt"], folder)
check(status == 0 and out == expected and not os.path.exists(os.path.join(folder, "-")),
      "-o - is standard output, no file named '-'")
status, _, _ = run(QUICK + ["--replicates", "r.csv", "detection.txt"], folder)
replicates = table_of(os.path.join(folder, "r.csv"))
read_end, write_end = os.pipe()
collected = []
drain = threading.Thread(target=lambda: collected.append(os.fdopen(read_end, "rb").read()))
drain.start()
status, out, err = run(QUICK + ["--replicates", "/dev/fd/%d" % write_end, "detection.txt"],
                       folder, pass_fds=(write_end,))
os.close(write_end)
drain.join(30)
check(status == 0 and out == expected and collected == [replicates],
      "--replicates /dev/fd/N (a process substitution) writes into the pipe (%r)" % err)

nobody = None
if ROOT and shutil.which("setpriv"):
    try:
        nobody = (pwd.getpwnam("nobody").pw_uid, grp.getgrnam("nogroup").gr_gid)
    except KeyError:
        nobody = None
AS_USER = ["setpriv", "--reuid=%d" % nobody[0], "--regid=%d" % nobody[1], "--clear-groups"] \
    if nobody else []


def user_folder(name):
    """A private folder the unprivileged user owns (the suite's own user when not root)."""
    private = tempfile.mkdtemp(prefix="quilmera-outputs-")
    if nobody:
        os.chown(private, *nobody)
    folder = os.path.join(private, name)
    os.makedirs(folder)
    shutil.copy(os.path.join(SOURCE, "examples", "detection.txt"), folder)
    if nobody:
        for path in (folder, os.path.join(folder, "detection.txt")):
            os.chown(path, *nobody)
    return private, folder


private, folder = user_folder("stdout")
try:
    # Standard output a pipe: /dev/stdout is that pipe, not a file to be replaced in /dev.
    status, out, err = run(QUICK + ["-o", "/dev/stdout", "detection.txt"], folder, prefix=AS_USER)
    check(status == 0 and out == expected, "-o /dev/stdout as a user writes standard output (%r)" % err)
finally:
    shutil.rmtree(private)

if ROOT:
    folder = fresh("root")
    # A device node of its own, in the private folder: the null device's numbers.
    node = os.path.join(folder, "node")
    os.mknod(node, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
    status, _, _ = run(QUICK + ["-o", "node", "--replicates", "node.rep", "detection.txt"], folder)
    check(status == 0 and stat.S_ISCHR(os.lstat(node).st_mode) and
          os.lstat(node).st_rdev == os.makedev(1, 3),
          "as root, a character device is written to, and stays a device node")
    os.symlink("node", os.path.join(folder, "node-link"))
    status, _, _ = run(QUICK + ["--report", "node-link", "detection.txt"], folder)
    check(status == 0 and stat.S_ISCHR(os.lstat(node).st_mode) and os.path.islink(os.path.join(folder, "node-link")),
          "as root, a link to a device node: both stay what they are")
    owned = os.path.join(folder, "owned.csv")
    with open(owned, "w") as f:
        f.write("old\n")
    os.chmod(owned, 0o604)
    os.chown(owned, 65534, 65534)
    status, _, _ = run(QUICK + ["-o", "owned.csv", "detection.txt"], folder)
    info = os.stat(owned)
    check(status == 0 and (info.st_uid, info.st_gid) == (65534, 65534) and
          stat.S_IMODE(info.st_mode) == 0o604 and table_of(owned) == expected,
          "as root, a user's file replaced keeps its owner and mode")
    import socket
    sock = socket.socket(socket.AF_UNIX)
    sock.bind(os.path.join(folder, "socket"))
    status, _, err = run(QUICK + ["-o", "socket", "detection.txt"], folder)
    check(status == 1 and "not a regular file" in err and
          stat.S_ISSOCK(os.lstat(os.path.join(folder, "socket")).st_mode),
          "a socket is refused, not replaced")
    sock.close()

# ---- Fail before the work --------------------------------------------------------------
# With a million replicates each the analysis would take minutes; each refusal comes first.
private, folder = user_folder("early")
try:
    os.makedirs(os.path.join(folder, "read-only"))
    os.makedirs(os.path.join(folder, "a-folder"))
    with open(os.path.join(folder, "a-file"), "w") as f:
        f.write("x\n")
    if nobody:
        for name in ("read-only", "a-folder", "a-file"):
            os.chown(os.path.join(folder, name), *nobody)
    os.chmod(os.path.join(folder, "read-only"), 0o555)
    # A million replicates of two data sets on one thread take several seconds (more under
    # the sanitizers); a failure found before the work comes well within FAST seconds, on a
    # loaded machine too.
    LONG = ["-q", "-j", "1", "-r", "1000000", "-o", "results.csv", "two_afc.txt"]
    FAST = 3.0
    for extra, words in ((["--report", "read-only/report.html"], "Permission denied"),
                         (["--plots", "read-only/plots"], "Permission denied"),
                         (["--curves", "read-only"], "cannot write in read-only"),
                         (["--replicates", "a-folder"], "Is a directory"),
                         (["--report", "a-folder"], "Is a directory"),
                         (["--plots", "a-file/plots"], "Not a directory")):
        started = time.monotonic()
        status, _, err = run(LONG + extra + ["detection.txt"], folder, prefix=AS_USER, timeout=120)
        elapsed = time.monotonic() - started
        check(status == 1 and words in err and elapsed < FAST and
              not os.path.exists(os.path.join(folder, "results.csv")) and
              os.listdir(os.path.join(folder, "read-only")) == [],
              "%r fails at once (%.2f s) with the reason, writing nothing (%r)" % (extra, elapsed, err))
    started = time.monotonic()
    status, _, err = run(["-q", "-j", "1", "-r", "1000000", "-o", "a-folder", "detection.txt",
                          "two_afc.txt"], folder, prefix=AS_USER, timeout=120)
    check(status == 1 and "Is a directory" in err and time.monotonic() - started < FAST,
          "-o naming a folder fails at once")
finally:
    os.chmod(os.path.join(folder, "read-only"), 0o755)
    shutil.rmtree(private)

# ---- Signals: nothing left ---------------------------------------------------------------
folder = fresh("signals")
names = []
for i in range(200):
    name = "set%03d.txt" % i
    shutil.copy(os.path.join(folder, "detection.txt"), os.path.join(folder, name))
    names.append(name)
for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGPIPE, signal.SIGUSR1,
               signal.SIGUSR2, signal.SIGALRM, signal.SIGXCPU, signal.SIGXFSZ):
    out_folder = os.path.join(folder, "out")
    shutil.rmtree(out_folder, ignore_errors=True)
    process = subprocess.Popen([PROGRAM, "-q", "-r", "20000", "-j", "2", "-o", "out/t.csv",
                                "--replicates", "out/r.csv", "--report", "out/p.html",
                                "--plots", "out/plots", "--curves", "out/curves"] + names,
                               cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                               env=ENVIRONMENT)
    # Mid-run: once some plots are there.
    deadline = time.monotonic() + 30
    plots = os.path.join(out_folder, "plots")
    while time.monotonic() < deadline and process.poll() is None and \
            len(os.listdir(plots) if os.path.isdir(plots) else []) < 3:
        time.sleep(0.01)
    was_running = process.poll() is None
    process.send_signal(number)
    err = process.stderr.read().decode()
    status = process.wait()
    left = [os.path.join(top, n) for top, _, found in os.walk(out_folder) for n in found
            if n.startswith(".")]
    check(was_running and status == -number and left == [] and
          not os.path.exists(os.path.join(out_folder, "t.csv")),
          "%s mid-run: ended by the signal (%d), no temporary file left (%r) %r" %
          (signal.Signals(number).name, status, left, err))

# ---- Signals: the rows a pipe got are whole ----------------------------------------------
# The rows leave in blocks of whole rows no longer than a pipe takes whole, so a run ended
# by a signal mid-way leaves the reader of its standard output whole rows only.
folder = fresh("pipe")
with open(os.path.join(folder, "groups.csv"), "w") as table:
    table.write("subject,level,trials,positive\n")
    for i in range(400000):
        table.write("p%d,%d,10,%d\n" % (i // 4, i % 4 + 1, (i * 7) % 11))
for number in (signal.SIGTERM, signal.SIGINT):
    process = subprocess.Popen([PROGRAM, "-q", "-r", "0", "-j", "4", "--table", "groups.csv",
                                "--x", "level", "--trials", "trials", "--positive",
                                "positive", "--by", "subject", "--criterion", "0.5"],
                               cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               env=ENVIRONMENT)
    received = process.stdout.read(100000)
    process.send_signal(number)
    received += process.stdout.read()
    status = process.wait()
    lines = received.decode().split("\n")
    fields = len(lines[0].split(","))
    cut = [line for line in lines[:-1] if len(line.split(",")) != fields]
    check(status == -number and 100000 <= len(received) and lines[-1] == "" and cut == [] and
          len(lines) < 100000,
          "%s while writing to a pipe: whole rows only (%d bytes, %d rows, cut %r, end %r)" %
          (signal.Signals(number).name, len(received), len(lines) - 2, cut[:2], lines[-1][-40:]))

finish("check_outputs")
