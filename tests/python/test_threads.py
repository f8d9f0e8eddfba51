# fit() releases the interpreter's lock while it computes: two Python threads analyse at
# once and each gets the result it gets alone, and other Python code runs meanwhile.
import threading
import time

import quilmera

DATA = ([1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0], [40] * 8, [2, 5, 10, 17, 25, 31, 36, 39])


def analyse(seed, replications=2000):
    return quilmera.fit(*DATA, 0.75, replications=replications, seed=seed, threads=1)


def test_two_threads_get_the_results_they_get_alone():
    alone = {seed: analyse(seed).as_dict() for seed in (1, 2)}
    results = {}
    barrier = threading.Barrier(2)

    def work(seed):
        barrier.wait()
        results[seed] = analyse(seed).as_dict()

    threads = [threading.Thread(target=work, args=(seed,)) for seed in (1, 2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=120)
    assert not any(thread.is_alive() for thread in threads)
    assert results == alone


def test_python_code_runs_while_fit_computes():
    # A thread notes the time as often as it can while the main thread's fit runs. Were the
    # lock held, the thread could not run during the fit, and one gap between its notes
    # would span the whole fit.
    start = time.perf_counter()
    analyse(3, replications=500)
    one_fit = time.perf_counter() - start
    replications = max(2000, int(500 * 0.4 / max(one_fit, 1e-4)))  # some 0.4 s of work

    stop = threading.Event()
    notes = []

    def note():
        while not stop.is_set():
            notes.append(time.perf_counter())
            time.sleep(0)

    ticker = threading.Thread(target=note)
    ticker.start()
    while not notes:
        time.sleep(0.001)
    begin = time.perf_counter()
    analyse(3, replications=replications)
    end = time.perf_counter()
    stop.set()
    ticker.join()
    during = [t for t in notes if begin <= t <= end]
    times = [begin] + during + [end]
    longest_gap = max(b - a for a, b in zip(times, times[1:]))
    assert len(during) > 10
    assert longest_gap < 0.5 * (end - begin), (longest_gap, end - begin)
