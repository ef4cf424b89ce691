// The library's decoder, fast and reference forms alike, against the plain
// decoder kept here: on every input the three give the same status, and on
// success the same declared size, the same count of packed bytes taken, the
// same count of positions written and the same plain data.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const zpk_fuzz::plain_result plain = zpk_fuzz::plain_unpack(data, size);
  std::uint64_t capacity = 1;
  if (plain.st == status::ok || plain.st == status::damaged) {
    capacity = zpk::unpack_capacity(plain.bufall);
  }

  output_room fast(capacity);
  expect_same(zpk::unpack(data, size, fast.data(), fast.size(), zpk_fuzz::table().data()), fast, plain);

  output_room reference(capacity);
  expect_same(zpk::reference_unpack(data, size, reference.data(), reference.size(), zpk_fuzz::table().data()),
              reference, plain);
  return 0;
}
