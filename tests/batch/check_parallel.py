#!/usr/bin/env python3
"""check_parallel.py BATCH SOURCE_DIR WORK_DIR -- the README's GNU parallel example.

Runs the README's block that splits a run with GNU parallel, as written, in a folder laid
out as the README says (data/ with the end-to-end cases' data files, refused ones among
them, and build/ holding the built program), and checks that it ends with status 0 and
that the joined results.csv is the single run's on the same list, byte for byte. Exits
77 (skipped, with a message) where GNU parallel is not installed.
"""
import os
import re
import shutil
import subprocess
import sys

BATCH, SOURCE, WORK = sys.argv[1:4]
SKIPPED = 77


def main():
    if shutil.which("parallel") is None:
        print("SKIPPED: GNU parallel is not installed; scripts/install-deps.sh ci installs it")
        return SKIPPED
    with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
        blocks = [b for b in re.findall(r"```sh\n(.*?)```", f.read(), re.S)
                  if "\nparallel " in b]
    if len(blocks) != 1:
        print("README.md: expected one block that runs GNU parallel, found %d" % len(blocks))
        return 1
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(os.path.join(WORK, "data"))
    os.symlink(os.path.dirname(os.path.abspath(BATCH)), os.path.join(WORK, "build"))
    e2e = os.path.join(SOURCE, "tests", "e2e")
    for case in sorted(os.listdir(e2e)):
        if os.path.isfile(os.path.join(e2e, case, "data.txt")):
            shutil.copy(os.path.join(e2e, case, "data.txt"),
                        os.path.join(WORK, "data", case + ".txt"))
    environment = {k: v for k, v in os.environ.items()
                   if k in ("PATH", "HOME", "TSAN_OPTIONS", "ASAN_OPTIONS", "UBSAN_OPTIONS",
                            "LSAN_OPTIONS")}
    result = subprocess.run(["sh", "-e", "-c", blocks[0]], cwd=WORK, env=environment,
                            stdin=subprocess.DEVNULL, capture_output=True, timeout=240)
    failures = []
    if result.returncode != 0:
        failures.append("the README's block ended with status %d: %s" %
                        (result.returncode, result.stderr.decode(errors="replace")))
    single = subprocess.run([BATCH, "-q", "--files-from", "files.txt"], cwd=WORK, env=environment,
                            stdin=subprocess.DEVNULL, capture_output=True, timeout=240)
    try:
        with open(os.path.join(WORK, "results.csv"), "rb") as f:
            joined = f.read()
    except OSError as e:
        joined = b""
        failures.append("no results.csv: %s" % e)
    if single.returncode != 1 or joined != single.stdout or joined.count(b"\n") < 20:
        failures.append("the joined parts are not the single run's table (status %d, %d and %d "
                        "bytes)" % (single.returncode, len(joined), len(single.stdout)))
    for failure in failures:
        print("FAILED:", failure)
    if failures:
        return 1
    print("the README's GNU parallel example joins into the single run")
    return 0


if __name__ == "__main__":
    sys.exit(main())
