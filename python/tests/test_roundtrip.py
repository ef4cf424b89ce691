"""unpack(pack(x, level)) == x at every level, over generated inputs."""
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import zpk
from _support import sample_data


@st.composite
def repetitive(draw):
    """Inputs made of a few pieces repeated in any order, and runs: the
    matches and predictions that random bytes almost never give."""
    pieces = draw(st.lists(st.binary(min_size=1, max_size=12), min_size=1, max_size=6))
    order = draw(st.lists(st.integers(0, len(pieces) - 1), min_size=1, max_size=120))
    data = b"".join(pieces[i] for i in order)
    run = draw(st.binary(min_size=1, max_size=1)) * draw(st.integers(0, 600))
    at = draw(st.integers(0, len(data)))
    data = data[:at] + run + data[at:]
    return data + b"\0" * max(0, 8 - len(data))


inputs = st.one_of(st.binary(min_size=8, max_size=400), repetitive())


# Small inputs keep level 9 fast; every size and token mix still occurs.
@pytest.mark.parametrize("level", range(10))
@settings(max_examples=150, deadline=None)
@given(data=inputs)
def test_unpack_restores_what_pack_made(level, data):
    packed = zpk.pack(data, level)
    assert zpk.declared_size(packed) == len(data)
    assert zpk.unpack(packed) == data
    # The search never returns a stream larger than the standard packer's.
    assert len(packed) <= len(zpk.pack(data))


# From this declared size up, unpack writes into the bytes it returns and
# keeps its slack there; below it, it copies the result out. Both sides of the
# border, and a result that a stray tail byte or slack would show in.
IN_PLACE_LEAST = 1 << 20


@pytest.fixture(scope="module")
def large():
    return sample_data(IN_PLACE_LEAST + 1, seed=5)


@pytest.mark.parametrize("size", [IN_PLACE_LEAST - 1, IN_PLACE_LEAST, IN_PLACE_LEAST + 1])
def test_unpack_on_both_sides_of_writing_in_place(large, size):
    data = large[:size - 1] + b"\xff"  # mispredicted last byte: the stream has a tail byte
    unpacked = zpk.unpack(zpk.pack(data))
    assert len(unpacked) == size
    assert unpacked == data and hash(unpacked) == hash(data)
    assert unpacked + b"!" == data + b"!"
    assert unpacked[-1:] == b"\xff" and unpacked.endswith(data[-100:])
