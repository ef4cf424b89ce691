"""No call leaks: 10,000 rounds of every kind of call, the refusals
included, leave the resident size flat. The bound is generous (the figure
itself is the bench's, bench/inprocess/python_rates.py), but far below what leaking
any result, table or view would cost: each round would then keep at least
16 KiB, 160 MiB over the rounds."""
import os

import pytest

import zpk
from _support import sample_data

ROUNDS = 10_000
CHECK_EVERY = 250  # a leaking build is stopped long before it eats the machine
BOUND = 32 << 20


def resident_bytes():
    try:
        with open("/proc/self/statm") as f:
            return int(f.read().split()[1]) * os.sysconf("SC_PAGESIZE")
    except (OSError, ValueError):
        pytest.skip("no /proc/self/statm to read the resident size from")


def one_round(data, packed, damaged):
    zpk.pack(data)
    zpk.pack(data, 1)
    zpk.unpack(packed)
    zpk.declared_size(packed)
    for call, arg in ((zpk.unpack, damaged), (zpk.pack, data[:7]), (zpk.unpack, b"\1" + packed[1:])):
        try:
            call(arg)
        except zpk.Error:
            pass
    try:
        zpk.pack(memoryview(data)[::2])
    except TypeError:
        pass


def test_ten_thousand_rounds_keep_memory_flat():
    data = sample_data(16 * 1024)
    packed = zpk.pack(data)
    damaged = packed[: len(packed) // 2]
    for _ in range(200):  # the allocator's pools fill up first
        one_round(data, packed, damaged)
    base = resident_bytes()
    for i in range(1, ROUNDS + 1):
        one_round(data, packed, damaged)
        if i % CHECK_EVERY == 0:
            grown = resident_bytes() - base
            assert grown < BOUND, f"resident size grew by {grown} bytes in {i} rounds"
