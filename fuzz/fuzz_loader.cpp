// The loader's unpacker (src/loader/zpk_load.c) against the library, at every
// table width: on every stream the same verdict and, when both accept, the
// same bytes, in an output of exactly the declared size. Then in place: with
// the stream in the last bytes of a buffer of the declared size plus the
// library's margin it unpacks there to the same bytes; one byte less and it
// refuses.
//
// Each input is taken as a packed stream, and as plain data packed at the
// level its last byte names (ZPK_FUZZ_LEVEL fixes it), with a copy of that
// stream with one bit flipped, as the differential target takes it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "codec.h"
#include "fuzz_support.h"
#include "zpk_load.h"

extern "C" {
int zpk_load_24(const std::uint8_t*, std::size_t, std::uint8_t*, std::size_t, void*, std::size_t*);
int zpk_load_in_place_24(std::uint8_t*, std::size_t, std::size_t, void*, std::size_t*);
int zpk_load_20(const std::uint8_t*, std::size_t, std::uint8_t*, std::size_t, void*, std::size_t*);
int zpk_load_in_place_20(std::uint8_t*, std::size_t, std::size_t, void*, std::size_t*);
}

namespace {

using zpk::status;
using zpk_fuzz::output_room;

struct loader {
  std::uint64_t max_declared;
  int (*load)(const std::uint8_t*, std::size_t, std::uint8_t*, std::size_t, void*, std::size_t*);
  int (*in_place)(std::uint8_t*, std::size_t, std::size_t, void*, std::size_t*);
};
const loader loaders[] = {
    {UINT32_MAX, zpk_load, zpk_load_in_place},
    {std::uint64_t{1} << 24, zpk_load_24, zpk_load_in_place_24},
    {std::uint64_t{1} << 20, zpk_load_20, zpk_load_in_place_20},
};

// Wide enough for every table width, reused by every input: its contents
// on entry do not matter.
std::vector<std::uint32_t>& loader_table() {
  static std::vector<std::uint32_t> t(ZPK_LOAD_TABLE_BYTES / 4);
  return t;
}

void compare_with_library(const std::uint8_t* data, std::size_t size) {
  std::uint32_t declared = 0;
  const status head = zpk::read_header(data, size, declared);
  output_room lib_room(head == status::ok ? zpk::unpack_capacity(declared) : 1);
  const zpk::unpack_result lib = zpk::unpack(data, size, lib_room.data(), lib_room.size(), zpk_fuzz::table().data());
  // The stream on the heap, exactly its size: no read past it goes unseen.
  const std::vector<std::uint8_t> in(data, data + size);

  for (const loader& l : loaders) {
    int expected = static_cast<int>(lib.st);
    if ((lib.st == status::ok || lib.st == status::damaged) && declared > l.max_declared) expected = 4;
    output_room out(head == status::ok ? declared : 1);
    std::size_t got = 1;
    const int rc = l.load(in.data(), in.size(), out.data(), out.size(), loader_table().data(), &got);
    FUZZ_CHECK(rc == expected);
    FUZZ_CHECK(got == (head == status::ok ? declared : 0u));
    if (rc == 0) FUZZ_CHECK(std::memcmp(out.data(), lib_room.data(), declared) == 0);
  }

  const zpk::margin_result m = zpk::inplace_margin(data, size);
  FUZZ_CHECK(m.st == lib.st);
  if (m.st != status::ok) return;
  // In place, where the buffer is small enough to have.
  if (std::uint64_t{declared} + m.margin > (std::uint64_t{64} << 20)) return;
  for (const loader& l : loaders) {
    if (declared > l.max_declared) continue;
    for (std::size_t less = 0; less <= (m.margin > 0 ? 1u : 0u); ++less) {
      const std::size_t buf_size = declared + m.margin - less;
      output_room buf(buf_size);
      if (size <= buf_size) std::memcpy(buf.data() + (buf_size - size), data, size);
      std::size_t got = 1;
      const int rc = l.in_place(buf.data(), buf_size, size, loader_table().data(), &got);
      if (less == 0) {
        FUZZ_CHECK(rc == 0);
        FUZZ_CHECK(std::memcmp(buf.data(), lib_room.data(), declared) == 0);
      } else {
        FUZZ_CHECK(rc != 0);
      }
    }
  }
}

void compare_on_searched_stream(const std::uint8_t* data, std::size_t size) {
  if (size < zpk::min_plain_size) return;
  std::vector<std::uint8_t> packed = zpk_fuzz::packed_at_its_level(data, size);
  // Every stream the packer makes stays within the bound.
  const zpk::margin_result m = zpk::inplace_margin(packed.data(), packed.size());
  FUZZ_CHECK(m.st == status::ok && m.margin <= zpk::inplace_margin_bound(packed.size()));
  compare_with_library(packed.data(), packed.size());

  zpk_fuzz::flip_a_bit(packed, data, size);
  compare_with_library(packed.data(), packed.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  compare_with_library(data, size);
  compare_on_searched_stream(data, size);
  return 0;
}
