#!/usr/bin/env python3
"""Packs and unpacks a file through the shared library's C interface, as a
Python build tool would, with nothing but ctypes.

    ctypes_roundtrip.py LIBRARY FILE [PACKED]

LIBRARY is libzpkcodec.so (or its SONAME); PACKED, when given, is the packing
of FILE by the C++ interface, which the bytes must equal. Exit status 0 when
the file comes back unchanged.
"""
import ctypes
import sys

ZPK_OK, ZPK_TOO_SMALL, ZPK_DAMAGED, ZPK_BAD_LEVEL = 0, 1, 5, 6
ZPK_MAX_LEVEL = 9
ZPK_TABLE_ENTRIES = 65536


def load(path):
    lib = ctypes.CDLL(path)
    u8p = ctypes.POINTER(ctypes.c_uint8)
    u32p = ctypes.POINTER(ctypes.c_uint32)
    lib.zpk_version.restype = ctypes.c_char_p
    lib.zpk_version.argtypes = []
    lib.zpk_status_text.restype = ctypes.c_char_p
    lib.zpk_status_text.argtypes = [ctypes.c_int]
    lib.zpk_pack_capacity.restype = ctypes.c_uint64
    lib.zpk_pack_capacity.argtypes = [ctypes.c_uint64]
    lib.zpk_unpack_capacity.restype = ctypes.c_uint64
    lib.zpk_unpack_capacity.argtypes = [ctypes.c_uint32]
    lib.zpk_pack.restype = ctypes.c_int
    lib.zpk_pack.argtypes = [u8p, ctypes.c_size_t, u8p, ctypes.c_size_t, u32p,
                             ctypes.POINTER(ctypes.c_size_t)]
    lib.zpk_pack_level.restype = ctypes.c_int
    lib.zpk_pack_level.argtypes = [u8p, ctypes.c_size_t, u8p, ctypes.c_size_t, u32p, ctypes.c_int,
                                   ctypes.POINTER(ctypes.c_size_t)]
    lib.zpk_read_header.restype = ctypes.c_int
    lib.zpk_read_header.argtypes = [u8p, ctypes.c_size_t, u32p]
    lib.zpk_unpack.restype = ctypes.c_int
    lib.zpk_unpack.argtypes = [u8p, ctypes.c_size_t, u8p, ctypes.c_size_t, u32p, u32p]
    return lib


def as_u8(buf):
    return ctypes.cast(buf, ctypes.POINTER(ctypes.c_uint8))


def pack(lib, table, data, level=None):
    src = ctypes.create_string_buffer(data, len(data))
    cap = lib.zpk_pack_capacity(len(data))
    out = ctypes.create_string_buffer(cap)
    size = ctypes.c_size_t()
    if level is None:
        st = lib.zpk_pack(as_u8(src), len(data), as_u8(out), cap, table, ctypes.byref(size))
    else:
        st = lib.zpk_pack_level(as_u8(src), len(data), as_u8(out), cap, table, level,
                                ctypes.byref(size))
    return st, out.raw[:size.value]


def unpack(lib, table, packed):
    src = ctypes.create_string_buffer(packed, len(packed))
    declared = ctypes.c_uint32()
    st = lib.zpk_read_header(as_u8(src), len(packed), ctypes.byref(declared))
    if st != ZPK_OK:
        return st, b""
    cap = lib.zpk_unpack_capacity(declared.value)
    out = ctypes.create_string_buffer(cap)
    st = lib.zpk_unpack(as_u8(src), len(packed), as_u8(out), cap, table, ctypes.byref(declared))
    return st, out.raw[:declared.value]


def main(argv):
    if len(argv) not in (3, 4):
        sys.exit(__doc__)
    lib = load(argv[1])
    table = (ctypes.c_uint32 * ZPK_TABLE_ENTRIES)()
    with open(argv[2], "rb") as f:
        data = f.read()

    st, packed = pack(lib, table, data)
    if st != ZPK_OK:
        sys.exit(f"pack: {lib.zpk_status_text(st).decode()}")
    if len(argv) == 4:
        with open(argv[3], "rb") as f:
            if f.read() != packed:
                sys.exit("the packed bytes differ from the C++ interface's")
    st, back = unpack(lib, table, packed)
    if st != ZPK_OK or back != data:
        sys.exit(f"unpack: {lib.zpk_status_text(st).decode()}, {len(back)} of {len(data)} bytes")

    # The searching packer at its lowest and highest level, on a piece small
    # enough for the slowest: no larger than the standard packer's stream,
    # and back to the same bytes.
    piece = data[:4096]
    _, standard = pack(lib, table, piece)
    for level in (1, ZPK_MAX_LEVEL):
        st, searched = pack(lib, table, piece, level)
        if st != ZPK_OK or len(searched) > len(standard):
            sys.exit(f"level {level}: status {st}, {len(searched)} bytes against {len(standard)}")
        st, back = unpack(lib, table, searched)
        if st != ZPK_OK or back != piece:
            sys.exit(f"level {level}: the searched stream does not unpack to the input")

    # Three refusals, to show that statuses cross as they should.
    st, _ = pack(lib, table, data[:7])
    if st != ZPK_TOO_SMALL:
        sys.exit(f"packing 7 bytes gave status {st}")
    # 1000 bytes declared, but flag byte 0 calls for literals that are missing.
    st, _ = unpack(lib, table, b"\0\xe8\3\0\0xyz\0")
    if st != ZPK_DAMAGED:
        sys.exit(f"unpacking a cut stream gave status {st}")
    st, _ = pack(lib, table, piece, -1)
    if st != ZPK_BAD_LEVEL:
        sys.exit(f"packing at level -1 gave status {st}")

    print(f"zpk {lib.zpk_version().decode()} via ctypes: {len(data)} => {len(packed)} bytes and back")


if __name__ == "__main__":
    main(sys.argv)
