// Round trip of arbitrary input. Every input of 8 bytes or more packs within
// the worst-case size (into a buffer of exactly that size, so that one byte
// too many is an overflow), byte for byte as the plain reference packer packs
// it, and unpacks to itself, the stream taken exactly to its end; the plain
// decoder of the differential target agrees. The packer's input buffer is
// exactly the input: the tail byte must never be read from memory.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "codec.h"
#include "fuzz_support.h"
#include "plain_decoder.h"

namespace {

using zpk::status;

// The worst case worked out from the token costs: all pair tokens, the last
// one covering the tail position, plus for odd sizes one match token of run
// extra 0.
std::uint64_t expected_worst(std::uint64_t raw) {
  return raw % 2 == 0 ? raw + 7 + (raw - 2) / 16 : raw + 6 + (raw + 3) / 16;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) {
    std::uint8_t out[32];
    FUZZ_CHECK(zpk::pack(data, size, out, sizeof out, zpk_fuzz::table().data()).st == status::too_small);
    return 0;
  }

  const std::uint64_t worst = zpk::worst_packed_size(size);
  FUZZ_CHECK(worst == expected_worst(size));
  const std::uint64_t base = std::uint64_t{size} + size / 8 + 4;
  FUZZ_CHECK(zpk::pack_capacity(size) == (worst > base ? worst : base));

  const auto packed = std::make_unique_for_overwrite<std::uint8_t[]>(worst);
  FUZZ_CHECK(zpk::pack(data, size, packed.get(), worst - 1, zpk_fuzz::table().data()).st == status::no_room);
  const zpk::pack_result p = zpk::pack(data, size, packed.get(), worst, zpk_fuzz::table().data());
  FUZZ_CHECK(p.st == status::ok);
  FUZZ_CHECK(p.packed_size >= 10 && p.packed_size <= worst);

  const auto reference = std::make_unique_for_overwrite<std::uint8_t[]>(worst);
  const zpk::pack_result q = zpk::reference_pack(data, size, reference.get(), worst, zpk_fuzz::table().data());
  FUZZ_CHECK(q.st == status::ok);
  FUZZ_CHECK(q.packed_size == p.packed_size);
  FUZZ_CHECK(std::memcmp(reference.get(), packed.get(), p.packed_size) == 0);

  std::uint32_t bufall = 0;
  FUZZ_CHECK(zpk::read_header(packed.get(), p.packed_size, bufall) == status::ok);
  FUZZ_CHECK(bufall == size);
  const auto plain = std::make_unique_for_overwrite<std::uint8_t[]>(zpk::unpack_capacity(bufall));
  const zpk::unpack_result u = zpk::unpack(packed.get(), p.packed_size, plain.get(),
                                           zpk::unpack_capacity(bufall), zpk_fuzz::table().data());
  FUZZ_CHECK(u.st == status::ok);
  FUZZ_CHECK(u.consumed == p.packed_size);
  FUZZ_CHECK(u.produced == size || u.produced == size + 1);
  FUZZ_CHECK(std::memcmp(plain.get(), data, size) == 0);

  const zpk_fuzz::plain_result d = zpk_fuzz::plain_unpack(packed.get(), p.packed_size);
  FUZZ_CHECK(d.st == status::ok);
  FUZZ_CHECK(d.consumed == p.packed_size);
  FUZZ_CHECK(d.out.size() == u.produced);
  FUZZ_CHECK(std::memcmp(d.out.data(), data, size) == 0);
  return 0;
}
