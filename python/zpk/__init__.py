"""ZPK for Python: the packer's codec, compiled into the package.

    import zpk
    packed = zpk.pack(data)            # the bytes `zpk e` writes
    smaller = zpk.pack(data, level=9)  # the bytes of `ZPK_LEVEL=9 zpk e`
    assert zpk.unpack(packed) == data
    zpk.declared_size(packed)          # len(data), read from the header
    zpk.inplace_margin(packed)         # room past it for the loader's in-place unpacking
    zpk.pack(data, 9, progress=lambda done, total: print(done * 100 // total, "%"))

Every function takes any contiguous buffer (bytes, bytearray, memoryview,
array.array, mmap, ...) and reads it in place; a non-contiguous one raises
TypeError. The codec runs with the GIL released, so threads pack in parallel.
Refusals raise Error (a ValueError) with the library's status text: input
under 8 bytes to pack or under 9 to unpack, 4 GiB or more to pack, an unknown
method byte, a level outside 0 to 9. A level that is not an int (a bool
included) raises TypeError. progress, when given, is called as
progress(done, total) while a level above 0 searches, as the library reports
its progress (done bytes of the input's total, rising, total at the last
call), with the GIL taken for the call; what it raises is raised from pack,
and the packed bytes are dropped. A damaged stream raises DamagedError, a subclass
of Error; memory that cannot be had, MemoryError.
"""
from ._zpk import DamagedError, Error, __version__, declared_size, inplace_margin, pack, unpack

__all__ = ["pack", "unpack", "declared_size", "inplace_margin", "Error", "DamagedError", "__version__"]
