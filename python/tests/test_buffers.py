"""Every kind of buffer is read in place and gives what its bytes give; one
that is not contiguous raises TypeError; the buffer is released whatever the
call's outcome."""
import array
import mmap

import pytest

import zpk


def padded(data, unit):
    return data + b"\0" * (-len(data) % unit)


def file_mapping(data, folder):
    path = folder / "mapped"
    path.write_bytes(data)
    with open(path, "rb") as f:
        return mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)


def anonymous_mapping(data, _folder):
    m = mmap.mmap(-1, len(data))
    m.write(data)
    return m


def framed_slice(data, _folder):
    # The slice starts 37 bytes into a larger buffer and ends 41 before its
    # end, so that a call using the wrong start or length gives other bytes.
    frame = b"\xa5" * 37 + data + b"\x5a" * 41
    return memoryview(frame)[37:37 + len(data)]


# Each maker turns bytes (a multiple of 8 in length) into a buffer holding
# exactly those bytes in memory order.
MAKERS = {
    "bytes": lambda d, _: d,
    "bytearray": lambda d, _: bytearray(d),
    "memoryview": lambda d, _: memoryview(d),
    "memoryview slice": framed_slice,
    "readonly memoryview of bytearray": lambda d, _: memoryview(bytearray(d)).toreadonly(),
    "array of bytes": lambda d, _: array.array("B", d),
    "array of 32-bit words": lambda d, _: array.array("I", d),
    "array of doubles": lambda d, _: array.array("d", d),
    "memoryview cast to 2-d": lambda d, _: memoryview(d).cast("B", (len(d) // 8, 8)),
    "anonymous mmap": anonymous_mapping,
    "file mmap": file_mapping,
}


@pytest.mark.parametrize("kind", MAKERS)
def test_every_buffer_kind_gives_its_bytes_result(kind, sample, tmp_path):
    data = padded(sample, 8)
    packed = zpk.pack(data, 1)
    assert zpk.pack(MAKERS[kind](data, tmp_path), 1) == packed
    wrapped = padded(packed, 8)  # bytes after the stream are not read
    assert zpk.unpack(MAKERS[kind](wrapped, tmp_path)) == data
    assert zpk.declared_size(MAKERS[kind](wrapped, tmp_path)) == len(data)


NOT_CONTIGUOUS = {
    "every second byte": lambda d: memoryview(d)[::2],
    "reversed": lambda d: memoryview(d)[::-1],
    "every second row of a 2-d view": lambda d: memoryview(d).cast("B", (len(d) // 8, 8))[::2],
}


@pytest.mark.parametrize("call", [zpk.pack, zpk.unpack, zpk.declared_size])
@pytest.mark.parametrize("kind", NOT_CONTIGUOUS)
def test_a_buffer_that_is_not_contiguous_raises_type_error(kind, call, sample):
    view = NOT_CONTIGUOUS[kind](padded(zpk.pack(sample), 16))
    with pytest.raises(TypeError, match="contiguous"):
        call(view)


@pytest.mark.parametrize("call", [zpk.pack, zpk.unpack, zpk.declared_size])
@pytest.mark.parametrize("value", ["a str of some length", 12345678, None, [0] * 16])
def test_an_object_without_a_buffer_raises_type_error(call, value):
    with pytest.raises(TypeError):
        call(value)


def test_the_buffer_is_released_whatever_the_outcome(sample):
    # A bytearray cannot change size while a view of it is held, so resizing
    # it after each call shows that the call let go of it.
    packed = zpk.pack(sample)
    cases = [
        (zpk.pack, sample, None),
        (zpk.pack, sample[:5], zpk.Error),
        (zpk.unpack, packed, None),
        (zpk.unpack, packed[:100], zpk.DamagedError),
        (zpk.unpack, b"\1" + packed[1:], zpk.Error),
        (zpk.declared_size, packed, None),
    ]
    for call, data, raised in cases:
        buffer = bytearray(data)
        if raised is None:
            call(buffer)
        else:
            with pytest.raises(raised):
                call(buffer)
        buffer.extend(b"more")
    with pytest.raises(zpk.Error):
        zpk.pack(bytearray(sample), 10)
    buffer = bytearray(sample)
    with pytest.raises(TypeError):
        zpk.pack(buffer, level="1")
    buffer.extend(b"more")


def test_a_buffer_changed_after_the_call_leaves_the_result_alone(sample):
    # The result is a bytes object of its own, not a view of the input.
    buffer = bytearray(sample)
    packed = zpk.pack(buffer)
    buffer[:] = b"\0" * len(buffer)
    assert zpk.unpack(packed) == sample
