// The library's decoder, fast and reference forms alike, against the plain
// decoder kept here: on every stream the three give the same status, and on
// success the same declared size, the same count of packed bytes taken, the
// same count of positions written and the same plain data.
//
// Each input is taken twice. First as a packed file, whatever it holds.
// Then as plain data, packed at the level its last byte names (modulo 10;
// ZPK_FUZZ_LEVEL fixes it instead), so that the decoders also meet the
// streams of the searching packer, whose
// parses the standard packer never makes (runs cut short, pairs where a
// prediction holds): the stream, which must decode to the data, and a copy
// with one bit flipped at a place the input chooses.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "codec.h"
#include "fuzz_support.h"
#include "plain_decoder.h"

namespace {

using zpk::status;
using zpk_fuzz::output_room;

void expect_same(const zpk::unpack_result& r, output_room& room, const zpk_fuzz::plain_result& plain) {
  FUZZ_CHECK(r.st == plain.st);
  if (r.st != status::ok) return;
  FUZZ_CHECK(r.bufall == plain.bufall);
  FUZZ_CHECK(r.consumed == plain.consumed);
  FUZZ_CHECK(r.produced == plain.out.size());
  FUZZ_CHECK(std::memcmp(room.data(), plain.out.data(), plain.bufall) == 0);
}

// The three decoders on one stream; the plain decoder's result, for the
// caller's further checks.
zpk_fuzz::plain_result compare_decoders(const std::uint8_t* data, std::size_t size) {
  zpk_fuzz::plain_result plain = zpk_fuzz::plain_unpack(data, size);
  std::uint64_t capacity = 1;
  if (plain.st == status::ok || plain.st == status::damaged) {
    capacity = zpk::unpack_capacity(plain.bufall);
  }

  output_room fast(capacity);
  expect_same(zpk::unpack(data, size, fast.data(), fast.size(), zpk_fuzz::table().data()), fast, plain);

  output_room reference(capacity);
  expect_same(zpk::reference_unpack(data, size, reference.data(), reference.size(), zpk_fuzz::table().data()),
              reference, plain);
  return plain;
}

void compare_on_searched_stream(const std::uint8_t* data, std::size_t size) {
  if (size < zpk::min_plain_size) return;
  std::vector<std::uint8_t> packed = zpk_fuzz::packed_at_its_level(data, size);

  const zpk_fuzz::plain_result plain = compare_decoders(packed.data(), packed.size());
  FUZZ_CHECK(plain.st == status::ok);
  FUZZ_CHECK(plain.consumed == packed.size());
  FUZZ_CHECK(plain.bufall == size && std::memcmp(plain.out.data(), data, size) == 0);

  zpk_fuzz::flip_a_bit(packed, data, size);
  compare_decoders(packed.data(), packed.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  compare_decoders(data, size);
  compare_on_searched_stream(data, size);
  return 0;
}
