"""pack's progress: called as the library reports its progress, with the GIL
held for the call; what it raises ends the packing and is raised from pack,
leaving nothing behind."""
import gc
import sys
import threading

import pytest

import zpk
from _support import sample_data

DATA = sample_data(40_000, seed=3)


class Stop(Exception):
    pass


def recorded(level, data=DATA):
    calls = []
    packed = zpk.pack(data, level, progress=lambda done, total: calls.append((done, total)))
    return packed, calls


@pytest.mark.parametrize("level", [1, 5, 9])
def test_progress_rises_to_the_total_and_changes_nothing(level):
    packed, calls = recorded(level)
    assert packed == zpk.pack(DATA, level)
    assert len(calls) >= 2, calls
    dones = [done for done, _ in calls]
    assert all(total == len(DATA) for _, total in calls)
    assert all(a < b for a, b in zip(dones, dones[1:])), dones
    assert 0 < dones[0] and dones[-1] == len(DATA)


def test_level_0_reports_nothing():
    # As in the library: the standard packer has no search to report on.
    packed, calls = recorded(0)
    assert calls == [] and packed == zpk.pack(DATA)


def test_the_progress_runs_python_with_the_gil_held():
    # Python code of every kind in the call: allocation, a thread's lock, a
    # collection. Without the GIL taken back this would crash, not fail.
    seen = []
    lock = threading.Lock()

    def progress(done, total):
        with lock:
            seen.append({"done": done, "text": f"{done}/{total}", "objects": len(gc.get_objects()) > 0})
        if len(seen) % 3 == 0:
            gc.collect()

    zpk.pack(DATA, 9, progress=progress)
    assert seen and all(s["objects"] for s in seen)


@pytest.mark.parametrize("stop_at", [1, 3])
@pytest.mark.parametrize("error", [Stop, KeyboardInterrupt])
def test_what_progress_raises_ends_the_packing_and_is_raised(stop_at, error):
    calls = []
    raised = error("enough")

    def progress(done, total):
        calls.append(done)
        if len(calls) == stop_at:
            raise raised

    with pytest.raises(error) as caught:
        zpk.pack(DATA, 9, progress=progress)
    assert caught.value is raised
    # The exception's own traceback, from inside the progress function.
    assert caught.traceback[-1].name == "progress"
    # Not called again once it has raised.
    assert len(calls) == stop_at


def test_a_raising_progress_leaves_nothing_behind():
    # The input's view is released (a bytearray can grow again), and the
    # progress function and its exception are held by nobody but the test.
    buffer = bytearray(DATA)
    raised = Stop()

    def progress(done, total):
        raise raised

    before = sys.getrefcount(progress), sys.getrefcount(raised)
    for _ in range(20):
        with pytest.raises(Stop):
            zpk.pack(buffer, 1, progress=progress)
    raised.__traceback__ = None
    buffer.extend(b"more")
    assert (sys.getrefcount(progress), sys.getrefcount(raised)) == before


@pytest.mark.parametrize("progress", [5, "print", object()])
def test_a_progress_that_cannot_be_called_raises_type_error_first(progress):
    with pytest.raises(TypeError, match="progress must be callable or None"):
        zpk.pack(b"tiny", 1, progress=progress)


def test_progress_none_is_no_progress():
    assert zpk.pack(DATA, 1, progress=None) == zpk.pack(DATA, 1)
    assert zpk.pack(DATA, 1, None) == zpk.pack(DATA, 1)


def test_a_progress_may_pack_and_unpack_on_its_own_thread():
    # The calls inside the progress function run while the outer packing's
    # result is being written: each must have its own memory.
    small = sample_data(30_000, seed=8)
    small_packed = zpk.pack(small)
    inner = []

    def progress(done, total):
        inner.append(zpk.pack(small) == small_packed and zpk.unpack(small_packed) == small)

    assert zpk.pack(DATA, 5, progress=progress) == zpk.pack(DATA, 5)
    assert inner and all(inner)
