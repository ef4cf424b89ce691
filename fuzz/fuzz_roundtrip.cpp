// Round trip of arbitrary input at a packing level the input chooses: its
// first byte modulo 10 is the level (ZPK_FUZZ_LEVEL fixes it instead), the
// rest is the data. Every input of 8 bytes or more packs within the
// worst-case size (into a buffer of exactly that size, so that one byte too
// many is an overflow) and is refused one byte
// below it, at level 0 byte for byte as the plain reference packer packs it,
// at the chosen level into a stream no larger than level 0's; both streams
// unpack, with the fast and the reference decoder and the plain decoder of
// the differential target, to the data, each stream taken exactly to its end.
// The packers' input buffer is exactly the data: the tail byte must never be
// read from memory.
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

// Every decoder rebuilds exactly the data from the stream, taking all of it.
void check_unpacks(const std::uint8_t* packed, std::size_t packed_size, const std::uint8_t* data,
                   std::size_t size) {
  std::uint32_t bufall = 0;
  FUZZ_CHECK(zpk::read_header(packed, packed_size, bufall) == status::ok);
  FUZZ_CHECK(bufall == size);
  const std::uint64_t capacity = zpk::unpack_capacity(bufall);
  const auto plain = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
  for (const bool fast : {true, false}) {
    const zpk::unpack_result u =
        fast ? zpk::unpack(packed, packed_size, plain.get(), capacity, zpk_fuzz::table().data())
             : zpk::reference_unpack(packed, packed_size, plain.get(), capacity, zpk_fuzz::table().data());
    FUZZ_CHECK(u.st == status::ok);
    FUZZ_CHECK(u.consumed == packed_size);
    FUZZ_CHECK(u.produced == size || u.produced == size + 1);
    FUZZ_CHECK(std::memcmp(plain.get(), data, size) == 0);
  }
  const zpk_fuzz::plain_result d = zpk_fuzz::plain_unpack(packed, packed_size);
  FUZZ_CHECK(d.st == status::ok);
  FUZZ_CHECK(d.consumed == packed_size);
  FUZZ_CHECK(d.out.size() == size || d.out.size() == size + 1);
  FUZZ_CHECK(std::memcmp(d.out.data(), data, size) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t input_size) {
  if (input_size == 0) return 0;
  const int level = zpk_fuzz::level_for(input[0]);
  const std::uint8_t* data = input + 1;
  const std::size_t size = input_size - 1;
  if (size < 8) {
    std::uint8_t out[32];
    FUZZ_CHECK(zpk::pack(data, size, out, sizeof out, zpk_fuzz::table().data()).st == status::too_small);
    FUZZ_CHECK(zpk::pack_level(data, size, out, sizeof out, zpk_fuzz::table().data(), level).st ==
               status::too_small);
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
  check_unpacks(packed.get(), p.packed_size, data, size);

  const auto searched = std::make_unique_for_overwrite<std::uint8_t[]>(worst);
  FUZZ_CHECK(zpk::pack_level(data, size, searched.get(), worst - 1, zpk_fuzz::table().data(), level).st ==
             status::no_room);
  const zpk::pack_result s = zpk::pack_level(data, size, searched.get(), worst, zpk_fuzz::table().data(), level);
  FUZZ_CHECK(s.st == status::ok);
  FUZZ_CHECK(s.packed_size >= 10 && s.packed_size <= p.packed_size);
  if (level == 0) {
    FUZZ_CHECK(s.packed_size == p.packed_size);
    FUZZ_CHECK(std::memcmp(searched.get(), packed.get(), p.packed_size) == 0);
  } else {
    check_unpacks(searched.get(), s.packed_size, data, size);
  }
  return 0;
}
