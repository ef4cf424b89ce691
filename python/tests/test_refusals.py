"""The refusals: each raises before any work, as zpk.Error with the library's
status text, or TypeError for arguments of the wrong type."""
import mmap
import sys

import pytest

import zpk

BAD_LEVEL = "level outside 0 to 9"


@pytest.mark.parametrize("level", [-1, 10, 2**31, 2**64, -2**70])
def test_a_level_outside_0_to_9_raises_error(sample, level):
    with pytest.raises(zpk.Error, match=f"^{BAD_LEVEL}$"):
        zpk.pack(sample, level)
    with pytest.raises(zpk.Error, match=f"^{BAD_LEVEL}$"):
        zpk.pack(sample, level=level)


@pytest.mark.parametrize("level", [True, False, 1.0, "1", None, b"\1"])
def test_a_level_that_is_not_an_int_raises_type_error(sample, level):
    # bool is refused too: pack(data, True) is a slip, not a level.
    with pytest.raises(TypeError, match="level must be an int"):
        zpk.pack(sample, level)


def test_the_level_is_checked_before_the_data():
    # Too small and of a bad level: the level is refused first, before the
    # buffer is so much as looked at.
    with pytest.raises(zpk.Error, match=f"^{BAD_LEVEL}$"):
        zpk.pack(b"tiny", 10)
    with pytest.raises(TypeError, match="level must be an int"):
        zpk.pack("not a buffer", None)


def test_data_is_positional_only(sample):
    with pytest.raises(TypeError):
        zpk.pack(data=sample)
    with pytest.raises(TypeError):
        zpk.unpack(data=zpk.pack(sample))
    with pytest.raises(TypeError):
        zpk.pack(sample, 1, 2)


def test_packing_fewer_than_8_bytes_raises_error():
    for size in range(8):
        with pytest.raises(zpk.Error, match="^input too small$"):
            zpk.pack(b"x" * size)
        with pytest.raises(zpk.Error, match="^input too small$"):
            zpk.pack(b"x" * size, 9)
    assert zpk.unpack(zpk.pack(b"x" * 8)) == b"x" * 8


@pytest.mark.parametrize("call", [zpk.unpack, zpk.declared_size])
def test_reading_fewer_than_9_bytes_raises_error(call):
    # Method byte 0 and as much of a header as fits.
    for size in range(9):
        with pytest.raises(zpk.Error, match="^input too small$") as caught:
            call(b"\0" * size)
        assert type(caught.value) is zpk.Error


@pytest.mark.parametrize("call", [zpk.unpack, zpk.declared_size])
def test_an_unknown_method_byte_raises_error(call, sample):
    packed = zpk.pack(sample)
    for method in range(1, 256):
        with pytest.raises(zpk.Error, match="^unknown method$") as caught:
            call(bytes([method]) + packed[1:])
        assert type(caught.value) is zpk.Error


@pytest.fixture(scope="module")
def four_gib():
    """An anonymous mapping of exactly 4 GiB, none of it touched: the refusal
    must come before the data is read or any workspace is allocated."""
    if sys.maxsize < 2**32:
        pytest.skip("a 32-bit process has no 4 GiB buffer")
    try:
        m = mmap.mmap(-1, 2**32)
    except (OSError, OverflowError, ValueError) as e:
        pytest.skip(f"no 4 GiB mapping on this machine: {e}")
    yield m
    m.close()


@pytest.mark.parametrize("level", [0, 9])
def test_packing_4_gib_raises_error(four_gib, level):
    with pytest.raises(zpk.Error, match="^input too large for the packed format$"):
        zpk.pack(four_gib, level)


def test_the_errors_are_value_errors():
    assert issubclass(zpk.Error, ValueError)
    assert issubclass(zpk.DamagedError, zpk.Error)
    assert zpk.Error.__module__ == zpk.DamagedError.__module__ == "zpk"
