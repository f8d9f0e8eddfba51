# Ctrl-C during a fit: a child process runs long fits (a million replications of 500
# levels: a minute and more on four threads; a joint fit's refits; a data frame's groups)
# and this test sends it SIGINT a second into each. The child's own handler notes the time it was entered and raises; the child notes
# when the exception reached it. On CLOCK_MONOTONIC, which both processes share, the
# handler must run soon after the signal (the fit polls for signals every 50 ms; a fit
# that did not would run it only when the fit ends) and the exception must follow the
# handler within 0.5 s (the analysis stopped, its threads joined). Afterwards the child
# has as many threads as before the first fit, and a fit gives what it gave before.
import json
import os
import queue
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

CHILD = textwrap.dedent(r"""
    import json, os, signal, sys, time
    import numpy as np
    import quilmera

    class Stop(Exception):
        pass

    entered = []

    def keyboard(signum, frame):
        entered.append(time.monotonic())
        raise KeyboardInterrupt

    def stop(signum, frame):
        entered.append(time.monotonic())
        raise Stop("stopped by the handler")

    def tasks():
        return len(os.listdir("/proc/self/task"))

    def small():
        r = quilmera.fit([1, 2, 3, 4, 5, 6, 7, 8], [40] * 8, [2, 5, 10, 17, 25, 31, 36, 39],
                         0.75, replications=300, threads=3, interval="bca")
        return r.as_dict(), r.replicates.threshold.tobytes().hex()

    rng = np.random.default_rng(7)
    x = np.linspace(1, 10, 500)
    n = np.full(500, 30)
    r = rng.binomial(n, 1 / (1 + np.exp(-(x - 5.5))))
    frame_x = np.tile(np.repeat(x[:60], 30), 2)
    frame = None
    try:
        import pandas
        frame = pandas.DataFrame({"g": np.repeat(["a", "b"], len(frame_x) // 2),
                                  "x": frame_x,
                                  "k": rng.random(len(frame_x)) < 0.5})
    except ImportError:
        pass
    long = dict(replications=quilmera.max_replications)
    scenarios = [
        ("four threads", keyboard, lambda: quilmera.fit(x, n, r, 0.75, threads=4, **long)),
        ("one thread, the handler's own exception", stop,
         lambda: quilmera.fit(x, n, r, 0.75, threads=1, **long)),
        ("several sigmoids, BCa", keyboard,
         lambda: quilmera.fit(x, n, r, 0.75, threads=2, sigmoid=["logistic", "normal"],
                              interval="bca", **long)),
    ]
    # The joint fit's Monte-Carlo refits (its simulated counts are held in memory, so
    # fewer of them: 30,000 of 60 levels, seconds uninterrupted).
    joint = [(x[:60], n[:60], r[:60]), (x[:60], n[:60], n[:60] - r[::-1][:60])]
    scenarios.append(("a joint fit", keyboard,
                      lambda: quilmera.joint_fit(joint, 0.75, shared="threshold", threads=2,
                                                 replications=30000)))
    if frame is not None:
        scenarios.append(("a data frame's groups", keyboard,
                          lambda: quilmera.fit_frame(frame, x="x", response="k", by="g",
                                                     criterion=0.5, threads=2, **long)))
    before = small()
    threads_before = tasks()
    for name, handler, call in scenarios:
        signal.signal(signal.SIGINT, handler)
        entered.clear()
        print("ready", json.dumps(name), flush=True)
        try:
            call()
            raised = None
        except BaseException as error:
            raised = type(error).__name__
        caught = time.monotonic()
        signal.signal(signal.SIGINT, signal.default_int_handler)
        print(json.dumps({"name": name, "raised": raised, "entered": entered, "caught": caught}),
              flush=True)
    time.sleep(0.2)
    print(json.dumps({"threads": [threads_before, tasks()], "same": small() == before}),
          flush=True)
""")

# The scenarios and what each must raise.
EXPECTED = {
    "four threads": "KeyboardInterrupt",
    "one thread, the handler's own exception": "Stop",
    "several sigmoids, BCa": "KeyboardInterrupt",
    "a joint fit": "KeyboardInterrupt",
    "a data frame's groups": "KeyboardInterrupt",
}

# A handler must run within this of the signal: forty polls, for a loaded machine (without
# the polling it runs when the fit ends, after a minute or more).
HANDLER_BOUND = 2.0
# The exception must follow the handler within this: the analysis stopped and joined.
STOP_BOUND = 0.5


def test_ctrl_c_stops_a_fit_promptly_and_leaves_nothing_behind():
    child = subprocess.Popen([sys.executable, "-c", CHILD], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, env=os.environ.copy())
    lines = queue.Queue()
    reader = threading.Thread(target=lambda: [lines.put(line) for line in child.stdout],
                              daemon=True)
    reader.start()

    def next_line():
        try:
            return lines.get(timeout=120)
        except queue.Empty:
            pytest.fail("the child did not answer within 120 s: a fit was not interrupted")

    try:
        seen = []
        while True:
            line = next_line()
            if not line.startswith("ready "):
                break
            name = json.loads(line[len("ready "):])
            time.sleep(1.0)
            sent = time.monotonic()
            child.send_signal(signal.SIGINT)
            outcome = json.loads(next_line())
            assert outcome["name"] == name
            assert outcome["raised"] == EXPECTED[name], name
            assert len(outcome["entered"]) == 1, name
            entered = outcome["entered"][0]
            assert 0 <= entered - sent < HANDLER_BOUND, (name, entered - sent)
            assert 0 <= outcome["caught"] - entered < STOP_BOUND, (name, outcome["caught"] - entered)
            seen.append(name)
        assert seen[:4] == list(EXPECTED)[:4]
        after = json.loads(line)
        # No thread of the interrupted fits is left, and the module works as before.
        assert after["threads"][1] == after["threads"][0]
        assert after["same"] is True
        assert child.wait(timeout=60) == 0, child.stderr.read()
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
