#!/usr/bin/env python3
"""check_slurm.py BATCH SOURCE_DIR WORK_DIR -- the README's job array on a real Slurm.

Starts a private single-node cluster in WORK_DIR: munged with a key and socket of its own,
slurmctld and slurmd on 127.0.0.1 with ports that were free a moment before, their
slurm.conf given through SLURM_CONF, state, spool and logs in WORK_DIR. Then, in a folder
laid out as the README says (data/, and build/ holding the built program), it runs the
README's own commands, taken from README.md: the submission, the job script and the join.
It checks that every task ended COMPLETED although one data file is refused (its part
holds an error row), that a file added to data/ while the array runs is analysed by no
task, that the joined rows and replicates, the curves and the plots are the single run's,
byte for byte, and that the report rebuilt from them is the single run's page but for
its command line. A second submission of the same script with --cpus-per-task and
fewer tasks, from a folder without build/ and the program on PATH instead, whose second
part cannot be written, must end that task alone FAILED; run again as the README says,
it completes and the parts join into the single run.

The daemons run as children of the script, stopped by their process ids on every path
out, a failure or SIGTERM included, and by the kernel (PR_SET_PDEATHSIG) should the script
be killed outright; every wait is bounded. Exits 77 (skipped, with a message) where slurm-wlm or munge is missing.
"""
import ctypes
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import time

BATCH, SOURCE, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
SKIPPED = 77
FAILURES = []
PR_SET_PDEATHSIG = 1  # prctl(2): the signal a child gets when its parent ends
DAEMONS = {"munged": "/usr/sbin/munged", "slurmctld": "/usr/sbin/slurmctld",
           "slurmd": "/usr/sbin/slurmd"}
CLIENTS = ("sbatch", "scontrol", "sinfo")
# Data sets drawn for the run besides a refused one and one without a line: more than the
# README's 50 tasks, so the blocks differ in size, and few enough for a small machine
# under the sanitizers.
GENERATED = 68


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print("FAILED:", what)


def readme_blocks():
    """The README's sh blocks of the job array section: submission, job script, join."""
    with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
        text = f.read()
    blocks = re.findall(r"```sh\n(.*?)```", text, re.S)
    submit = [b for b in blocks if "sbatch quilmera-array.sh" in b]
    script = [b for b in blocks if b.startswith("#!/bin/sh\n#SBATCH")]
    join = [b for b in blocks if b.startswith("cat parts/rows-")]
    if len(submit) != 1 or len(script) != 1 or len(join) != 1:
        print("README.md: expected one submission, one job script and one join block")
        sys.exit(1)
    return submit[0], script[0], join[0]


def free_ports(count):
    sockets = [socket.socket() for _ in range(count)]
    for s in sockets:
        s.bind(("127.0.0.1", 0))
    ports = [s.getsockname()[1] for s in sockets]
    for s in sockets:
        s.close()
    return ports


def wait_until(predicate, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.2)
    print("gave up after %d s waiting for %s" % (seconds, what))
    return False


class Cluster:
    """munged, slurmctld and slurmd in a directory of their own, stopped by pid."""

    def __init__(self, top, cpus):
        self.top = top
        self.pids = {}
        for sub in ("state", "spool", "log"):
            os.makedirs(os.path.join(top, sub))
        self.conf = os.path.join(top, "slurm.conf")
        self.socket = os.path.join(top, "munge.socket")
        self.env = dict(os.environ, SLURM_CONF=self.conf)
        # Whatever Slurm the machine has set up must not be reached.
        for name in list(self.env):
            if name.startswith("SLURM_") and name != "SLURM_CONF":
                del self.env[name]
        controller_port, node_port = free_ports(2)
        with open(self.conf, "w") as f:
            f.write(f"""ClusterName=quilmeratest
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort={controller_port}
SlurmdPort={node_port}
AuthType=auth/munge
AuthInfo=socket={self.socket}
CredType=cred/munge
SlurmUser=root
SlurmdUser=root
StateSaveLocation={top}/state
SlurmdSpoolDir={top}/spool
SlurmctldPidFile={top}/slurmctld.pid
SlurmdPidFile={top}/slurmd.pid
SlurmctldLogFile={top}/log/slurmctld.log
SlurmdLogFile={top}/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SlurmdParameters=config_overrides
ReturnToService=2
MpiDefault=none
MailProg=/bin/true
MinJobAge=600
NodeName=qnode NodeHostname=localhost NodeAddr=127.0.0.1 CPUs={cpus} RealMemory=1000 State=UNKNOWN
PartitionName=qpart Nodes=qnode Default=YES MaxTime=10 State=UP
""")

    def start(self):
        key = os.path.join(self.top, "munge.key")
        with open(key, "wb") as f:
            f.write(os.urandom(1024))
        os.chmod(key, 0o600)
        # Each daemon runs in the foreground as a child of this script, so its pid is known
        # from the start, and with PR_SET_PDEATHSIG, so the kernel stops it should the
        # script itself be killed (a ctest timeout, an interrupted run) before stop().
        self._daemon("munged", [DAEMONS["munged"], "--foreground", "--socket=" + self.socket,
                                "--key-file=" + key, "--pid-file=" + self.top + "/munged.pid",
                                "--log-file=" + self.top + "/log/munged.log",
                                "--seed-file=" + self.top + "/munge.seed", "--force"],
                     lambda: os.path.exists(self.socket))
        self._daemon("slurmctld", [DAEMONS["slurmctld"], "-D", "-f", self.conf, "-i"],
                     lambda: self.run(["sinfo", "-h", "-o", "%P"]).strip() != "")
        self._daemon("slurmd", [DAEMONS["slurmd"], "-D", "-f", self.conf, "-N", "qnode"],
                     lambda: True)
        return wait_until(lambda: self.run(["sinfo", "-h", "-o", "%t"]).strip() == "idle", 60,
                          "the node to be idle")

    def _daemon(self, name, command, ready):
        def die_with_this_script():
            libc = ctypes.CDLL(None, use_errno=True)
            libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM)
        process = subprocess.Popen(command, env=self.env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   preexec_fn=die_with_this_script)
        self.pids[name] = process
        if not wait_until(lambda: process.poll() is None and ready(), 30, name + " to start"):
            raise RuntimeError(name + " did not start")

    def run(self, command, cwd=None):
        result = subprocess.run(command, env=self.env, cwd=cwd, stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, timeout=60)
        return result.stdout

    def task_states(self, job):
        """{array task id: state} of the array job, from slurmctld's memory."""
        text = self.run(["scontrol", "-o", "show", "job", str(job)])
        states = {}
        for line in text.splitlines():
            task = re.search(r"\bArrayTaskId=(\d+)\b", line)
            state = re.search(r"\bJobState=(\w+)", line)
            if task and state:
                states[int(task.group(1))] = state.group(1)
        return states

    def wait_for(self, job, tasks, seconds):
        ended = {"COMPLETED", "FAILED", "CANCELLED", "TIMEOUT", "NODE_FAIL", "OUT_OF_MEMORY"}

        def done():
            states = self.task_states(job)
            return len(states) == tasks and set(states.values()) <= ended
        wait_until(done, seconds, "job %s to end" % job)
        return self.task_states(job)

    def stop(self):
        # Last started, first stopped; each by its pid, waited for a bounded time.
        for name in ("slurmd", "slurmctld", "munged"):
            process = self.pids.pop(name, None)
            if process is None or process.poll() is not None:
                continue
            process.terminate()
            try:
                process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait(timeout=15)

    def logs(self):
        for name in ("slurmctld.log", "slurmd.log"):
            path = os.path.join(self.top, "log", name)
            if os.path.exists(path):
                with open(path, errors="replace") as f:
                    print("--- end of", name)
                    print("".join(f.readlines()[-30:]))


def write_data(folder, count):
    """count data files with counts drawn from a fixed seed, a refused one and a no_line one."""
    rng = random.Random(20261225)
    os.makedirs(folder)
    names = []
    for i in range(count):
        levels = [1.0 + 0.5 * j for j in range(rng.randint(5, 8))]
        slope, mid = rng.uniform(0.6, 1.6), rng.uniform(2.0, 3.5)
        lines = ["%d 0.75 generated data set %d" % (len(levels), i)]
        for x in levels:
            p = 1 / (1 + pow(2.718281828, -slope * 1.7 * (x - mid)))
            n = rng.choice((20, 30, 40))
            lines.append("%g %d %d" % (x, n, sum(rng.random() < p for _ in range(n))))
        names.append("set%03d.txt" % i)
        with open(os.path.join(folder, names[-1]), "w") as f:
            f.write("\n".join(lines) + "\n")
    with open(os.path.join(folder, "set500-refused.txt"), "w") as f:
        f.write("3 0.75\n1 10 2\n2 10 11\n3 10 9\n")  # more positives than trials
    with open(os.path.join(folder, "set501-flat.txt"), "w") as f:
        f.write("3 0.75\n1 20 10\n2 20 10\n3 20 10\n")  # no line can be fitted
    return names


def tree(folder):
    """{relative path: bytes} of every file under folder."""
    files = {}
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, folder)] = f.read()
    return files


def main():
    missing = [p for p in DAEMONS.values() if not os.access(p, os.X_OK)]
    missing += [c for c in CLIENTS if shutil.which(c) is None]
    if missing:
        print("SKIPPED: slurm-wlm and munge are not installed (missing %s); "
              "scripts/install-deps.sh ci installs them" % ", ".join(missing))
        return SKIPPED
    submit, script, join = readme_blocks()

    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    # Sixteen CPUs whatever the machine has (config_overrides): the README's 50 tasks run
    # in a few waves, each a short run on one or two files (sixteen at once keep the memory
    # of sanitized programs within a small machine's).
    cluster = Cluster(os.path.join(WORK, "cluster"), 16)
    try:
        if not cluster.start():
            check(False, "the private cluster started")
            cluster.logs()
            return 1
        site = os.path.join(WORK, "site")
        os.makedirs(site)
        os.symlink(os.path.dirname(os.path.abspath(BATCH)), os.path.join(site, "build"))
        write_data(os.path.join(site, "data"), GENERATED)
        with open(os.path.join(site, "quilmera-array.sh"), "w") as f:
            f.write(script)

        # The README's submission, as written.
        result = subprocess.run(["sh", "-e", "-c", submit], cwd=site, env=cluster.env,
                                stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                timeout=60)
        job = re.search(r"Submitted batch job (\d+)", result.stdout)
        check(result.returncode == 0 and job, "the README's submission: " + result.stderr)
        if not job:
            cluster.logs()
            return 1
        # A file added while the array runs is in no task's list.
        with open(os.path.join(site, "data", "set999-late.txt"), "w") as f:
            f.write("3 0.75\n1 20 4\n2 20 10\n3 20 17\n")
        tasks = int(re.search(r"--array=1-(\d+)", script).group(1))
        states = cluster.wait_for(job.group(1), tasks, 480)
        check(len(states) == tasks and set(states.values()) == {"COMPLETED"},
              "every one of the %d tasks COMPLETED, the one with an error row too: %r" %
              (tasks, sorted(set(states.values()))))
        logs = sorted(n for n in os.listdir(os.path.join(site, "parts")) if n.startswith("slurm-"))
        check(len(logs) == tasks, "one log per task in parts/")
        result = subprocess.run(["sh", "-e", "-c", join], cwd=site, env=cluster.env,
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        check(result.returncode == 0, "the README's join commands ran")

        # The single run on the same list.
        single = os.path.join(site, "single")
        for sub in ("curves", "plots"):
            os.makedirs(os.path.join(single, sub))
        result = subprocess.run(
            [BATCH, "-q", "--files-from", "files.txt", "-o", "single/results.csv",
             "--replicates", "single/replicates.csv", "--curves", "single/curves",
             "--plots", "single/plots", "--report", "single/report.html"], cwd=site,
            stdin=subprocess.DEVNULL,
            capture_output=True, timeout=480)
        check(result.returncode == 1, "the single run: status 1 for its rows that are not ok")
        for name in ("results.csv", "replicates.csv"):
            with open(os.path.join(site, name), "rb") as a, \
                    open(os.path.join(single, name), "rb") as b:
                joined, whole = a.read(), b.read()
            check(joined == whole and whole.count(b"\n") > GENERATED,
                  "%s: the joined parts are the single run's bytes" % name)
        with open(os.path.join(site, "results.csv"), "rb") as f:
            rows = f.read().decode().splitlines()
        check(len(rows) == GENERATED + 3 and sum(",error," in r for r in rows) == 1 and
              sum(",no_line," in r for r in rows) == 1 and not any("set999" in r for r in rows),
              "one row per listed file, the refused and the flat one included, the late one not")
        # A curve for every data set with a fit (the random ones whose responses happen to
        # be separated have no maximum, and no curve).
        fitted = sum(",ok," in r or ",bootstrap_gave_up," in r for r in rows)
        curves, plots = tree(os.path.join(site, "curves")), tree(os.path.join(site, "plots"))
        check(len(curves) == fitted and fitted > GENERATED // 2 and
              curves == tree(os.path.join(single, "curves")),
              "the tasks' curves are the single run's")
        check(len(plots) == GENERATED + 2 and plots == tree(os.path.join(single, "plots")),
              "the tasks' plots are the single run's")

        command_line = re.compile(rb"<dt>Command line</dt><dd><code>.*?</code></dd>")
        with open(os.path.join(site, "report.html"), "rb") as a, \
                open(os.path.join(single, "report.html"), "rb") as b:
            rebuilt, whole = a.read(), b.read()
        check(command_line.sub(b"", rebuilt) == command_line.sub(b"", whole) and
              whole.count(b"<figure") == GENERATED + 2 and b"data:image" not in whole and
              b"report --rows results.csv" in rebuilt,
              "report.html from the parts is the single run's page but for the command line")

        # The same script with threads per task and three tasks, in a folder without
        # build/ (the program installed on PATH instead), the second of which cannot write
        # its part (a directory stands where it goes): that task alone FAILED.
        again = os.path.join(WORK, "again")
        shutil.copytree(site, again, symlinks=True,
                        ignore=shutil.ignore_patterns("parts", "single", "*.csv", "build",
                                                      "report.html"))
        os.makedirs(os.path.join(again, "parts", "rows-0002.csv"))
        installed = dict(cluster.env, PATH=os.path.dirname(os.path.abspath(BATCH)) + ":" +
                         cluster.env.get("PATH", "/usr/bin:/bin"))
        result = subprocess.run(["sbatch", "--array=1-3", "--cpus-per-task=2",
                                 "quilmera-array.sh"], cwd=again, env=installed,
                                stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                timeout=60)
        job = re.search(r"Submitted batch job (\d+)", result.stdout)
        check(job is not None, "the second submission: " + result.stderr)
        if job:
            states = cluster.wait_for(job.group(1), 3, 240)
            check(states == {1: "COMPLETED", 2: "FAILED", 3: "COMPLETED"},
                  "only the task whose part could not be written FAILED: %r" % states)
            with open(os.path.join(again, "parts", "rows-0001.csv"), "rb") as a, \
                    open(os.path.join(again, "parts", "rows-0003.csv"), "rb") as c, \
                    open(os.path.join(single, "results.csv"), "rb") as whole:
                lines = whole.read().splitlines(keepends=True)
                m = len(lines) - 1
                check(a.read() == b"".join(lines[:1 + m // 3]) and
                      c.read() == b"".join(lines[1 + 2 * m // 3:]),
                      "with --cpus-per-task, the first and last of three pieces are the run's first and last blocks")
            with open(os.path.join(again, "parts", "slurm-%s_2.out" % job.group(1))) as f:
                check("cannot" in f.read(), "the failed task's log says why")
            # The README's way to run the failed task again, once its cause is gone: the
            # parts then join into the single run.
            os.rmdir(os.path.join(again, "parts", "rows-0002.csv"))
            rerun = dict(installed, QUILMERA_TASKS="3")
            result = subprocess.run(["sbatch", "--array=2", "--cpus-per-task=2",
                                     "--export=ALL,QUILMERA_TASKS=3", "quilmera-array.sh"],
                                    cwd=again, env=rerun, stdin=subprocess.DEVNULL,
                                    capture_output=True, text=True, timeout=60)
            job = re.search(r"Submitted batch job (\d+)", result.stdout)
            check(job is not None, "the rerun's submission: " + result.stderr)
            if job:
                states = cluster.wait_for(job.group(1), 1, 240)
                check(states == {2: "COMPLETED"}, "the rerun of task 2 COMPLETED: %r" % states)
                joined = b""
                for k in (1, 2, 3):
                    with open(os.path.join(again, "parts", "rows-%04d.csv" % k), "rb") as f:
                        joined += f.read()
                with open(os.path.join(single, "results.csv"), "rb") as f:
                    check(joined == f.read(), "with task 2 run again, the parts join into the "
                                              "single run")
        if FAILURES:
            cluster.logs()
    finally:
        cluster.stop()
    if FAILURES:
        print("%d check(s) failed" % len(FAILURES))
        return 1
    print("the README's job array ran on a private Slurm and joined into the single run")
    return 0


def stop_on_signal(signum, _frame):
    # SIGTERM (ctest, an interrupted CI run) ends the script through its finally blocks,
    # which stop the daemons.
    raise SystemExit(128 + signum)


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, stop_on_signal)
    signal.signal(signal.SIGHUP, stop_on_signal)
    sys.exit(main())
