"""zpk.inplace_margin: the room past the declared size that the loader's
in-place unpacking needs, the library's own count (the loader's tests show it
exact); at most (packed size + 110) // 17 for every stream the packer makes."""
import random

import pytest

import zpk


def bound(packed):
    return (len(packed) + 110) // 17


def test_the_worst_small_input_needs_the_bound():
    # No prediction holds: pair tokens only, the last past the end; 15 packed
    # bytes, 7 more than the data.
    packed = zpk.pack(b"abcdefgh")
    assert len(packed) == 15
    assert zpk.inplace_margin(packed) == 7 == bound(packed)


def test_a_run_needs_nothing_past_the_data():
    assert zpk.inplace_margin(zpk.pack(b"a" * 100000)) == 0


@pytest.mark.parametrize("level", [0, 9])
def test_random_and_sample_data_stay_within_the_bound(corpus, level):
    rng = random.Random(7)
    inputs = [rng.randbytes(size) for size in (8, 100, 5000, 200000)]
    inputs += [corpus[name].read_bytes() for name in ("fireworks.jpeg", "paper-100k.pdf") if name in corpus]
    for data in inputs:
        packed = zpk.pack(data, level)
        margin = zpk.inplace_margin(packed)
        assert 0 <= margin <= bound(packed), (len(data), margin)
    # Noise needs about a seventeenth of its packed size.
    packed = zpk.pack(inputs[3], level)
    assert zpk.inplace_margin(packed) > len(packed) // 20


@pytest.mark.parametrize("kind", [bytes, bytearray, memoryview])
def test_any_contiguous_buffer(kind):
    assert zpk.inplace_margin(kind(zpk.pack(b"abcdefgh"))) == 7


def test_refusals_are_those_of_unpack():
    with pytest.raises(zpk.Error, match="^input too small$"):
        zpk.inplace_margin(b"\0" * 8)
    with pytest.raises(zpk.Error, match="^unknown method$"):
        zpk.inplace_margin(b"\1" + zpk.pack(b"abcdefgh")[1:])
    cut = zpk.pack(b"abcdefgh")[:-1]
    with pytest.raises(zpk.DamagedError):
        zpk.inplace_margin(cut)
    with pytest.raises(zpk.DamagedError):
        zpk.unpack(cut)
    with pytest.raises(TypeError):
        zpk.inplace_margin("not a buffer")
