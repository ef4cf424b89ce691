"""Calls from eight threads at once give what one thread gives: each call has
its own table and its own result, and the GIL is released while they run."""
import sys
import threading
from concurrent.futures import ThreadPoolExecutor

import pytest

import zpk
from _support import sample_data

THREADS = 8


def inputs():
    # Different sizes and contents, so that a shared table or buffer would
    # show in the bytes. Level 9 on the smaller ones only, to stay quick.
    pieces = [sample_data(size, seed) for seed, size in enumerate([9, 1000, 20_000, 60_000, 150_000])]
    return [(p, level) for p in pieces for level in (0, 1, 9) if level < 9 or len(p) <= 20_000]


def test_eight_threads_give_the_bytes_of_one():
    jobs = inputs()
    expected = [zpk.pack(data, level) for data, level in jobs]
    start = threading.Barrier(THREADS)

    def worker(shift):
        start.wait()
        # Each thread takes the jobs in its own order, so that different
        # inputs and levels run at the same time.
        order = [(i + shift) % len(jobs) for i in range(len(jobs))]
        packed = {i: zpk.pack(*jobs[i]) for i in order}
        unpacked = {i: zpk.unpack(expected[i]) for i in order}
        return packed, unpacked

    with ThreadPoolExecutor(THREADS) as pool:
        results = list(pool.map(worker, range(THREADS)))
    for packed, unpacked in results:
        for i, (data, level) in enumerate(jobs):
            assert packed[i] == expected[i], (len(data), level)
            assert unpacked[i] == data, (len(data), level)


def test_eight_threads_refuse_as_one():
    # The refusals raise their own exception in each thread.
    damaged = zpk.pack(sample_data(5000))[:200]
    start = threading.Barrier(THREADS)

    def worker(_):
        start.wait()
        out = []
        for _ in range(50):
            try:
                zpk.unpack(damaged)
            except zpk.DamagedError as e:
                out.append(str(e))
        return out

    with ThreadPoolExecutor(THREADS) as pool:
        for messages in pool.map(worker, range(THREADS)):
            assert messages == ["packed data is damaged"] * 50


@pytest.mark.parametrize("progress", [None, lambda done, total: None], ids=["without progress", "with progress"])
def test_other_threads_run_while_one_packs(progress):
    # A level 9 packing of 64 KiB takes tens of milliseconds, in which the
    # main thread makes thousands of small packings when the GIL is released
    # (about 20,000 here). Were it held, the main thread would get it only
    # once the long packing had ended, and with the switch interval at its
    # shortest, for no more than a few packings before the worker takes it
    # back to say so (under 10 here). With a progress function the GIL is
    # taken for each of its calls and must be released again after it.
    #
    # However the worker ends, it says so: a packing that raises fails the
    # test rather than leave the main thread waiting for good.
    data = sample_data(64 * 1024, seed=9)
    started, finished = threading.Event(), threading.Event()
    failure = []

    def long_packing():
        started.set()
        try:
            zpk.pack(data, 9, progress=progress)
        except BaseException as e:
            failure.append(e)
        finally:
            finished.set()

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    try:
        worker = threading.Thread(target=long_packing)
        worker.start()
        started.wait()
        alongside = 0
        while not finished.is_set():
            zpk.pack(data[:64])
            alongside += 1
        worker.join()
    finally:
        sys.setswitchinterval(interval)
    assert not failure, f"the long packing raised {failure[0]!r}"
    assert alongside >= 1000, f"only {alongside} packings ran beside the long one"
