"""script_checks.py -- what the program-level check scripts share: the clean environment
the program runs in (the sanitizers' settings passed through, so CI's halt_on_error
applies), a check that records a failure and goes on, and the ending that reports them."""
import os
import sys

ENVIRONMENT = {"PATH": "/usr/bin:/bin", "LC_ALL": "C"}
ENVIRONMENT.update({k: v for k, v in os.environ.items()
                    if k in ("TSAN_OPTIONS", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS")})
FAILURES = []


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print("FAILED:", what)


def finish(name):
    """Exits with status 1 when a check failed."""
    if FAILURES:
        print("%d check(s) failed" % len(FAILURES))
        sys.exit(1)
    print(name + ": ok")
