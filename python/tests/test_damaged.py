"""Damaged and truncated streams raise, and never crash or read outside the
buffer: every cut of a packed stream, every one-bit flip, random streams."""
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import zpk

# A stream of this size or more is where a flip in the declared size may ask
# for more memory than a small test machine allows to be reserved.
LARGE_DECLARED = 1 << 28


def unpack_outcome(stream):
    """What unpack does with stream: the bytes, or the exception it raised.
    Anything but zpk.Error (and MemoryError for a vast declared size) fails
    the test where it is raised."""
    try:
        return zpk.unpack(stream)
    except zpk.Error as e:
        return e
    except MemoryError as e:
        assert zpk.declared_size(stream) >= LARGE_DECLARED, "MemoryError for a small declared size"
        return e


@pytest.fixture(scope="module", params=[0, 9])
def packed(request, sample):
    return zpk.pack(sample[:3000], request.param)


def test_every_truncation_raises(packed):
    for size in range(len(packed)):
        cut = packed[:size]
        if size < 9:
            with pytest.raises(zpk.Error, match="^input too small$"):
                zpk.unpack(cut)
        else:
            with pytest.raises(zpk.DamagedError, match="^packed data is damaged$"):
                zpk.unpack(cut)


def test_every_bit_flip_raises_or_gives_the_declared_size(packed):
    stream = bytearray(packed)
    for at in range(len(stream)):
        for bit in range(8):
            stream[at] ^= 1 << bit
            out = unpack_outcome(stream)
            if at == 0:
                # Any other method byte is refused as such, not as damage.
                assert type(out) is zpk.Error and str(out) == "unknown method"
            elif isinstance(out, bytes):
                assert len(out) == zpk.declared_size(stream)
            stream[at] ^= 1 << bit
    assert bytes(stream) == packed


def test_a_vast_declared_size_with_no_data_is_damaged():
    # 4 GiB - 1 declared; flag byte 0 calls for plain bytes that are missing.
    stream = b"\0\xff\xff\xff\xffxyz\0"
    out = unpack_outcome(stream)
    assert isinstance(out, (zpk.DamagedError, MemoryError)), out


@settings(max_examples=2000, deadline=None)
@given(declared=st.integers(0, 1 << 16), plain=st.binary(min_size=3, max_size=3),
       body=st.binary(min_size=1, max_size=300))
def test_random_streams_raise_or_give_the_declared_size(declared, plain, body):
    stream = b"\0" + declared.to_bytes(4, "little") + plain + body
    out = unpack_outcome(stream)
    if isinstance(out, bytes):
        assert len(out) == declared
        assert out[:3] == plain[:declared]
    else:
        assert type(out) is zpk.DamagedError
