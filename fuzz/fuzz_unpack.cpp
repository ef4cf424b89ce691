// Unpack of arbitrary bytes, taken as a whole packed file. The header checks
// give exactly their verdicts; past them a stream either decodes or is
// reported damaged, and AddressSanitizer with the guarded output room sees any
// step outside the caller's buffers. A verdict may depend only on the bytes
// the decoder took: cutting the file right after them changes nothing, and
// cutting one byte more turns it into damage.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "codec.h"
#include "fuzz_support.h"

namespace {

using zpk::status;
using zpk_fuzz::output_room;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint32_t bufall = 0;
  const status header = zpk::read_header(data, size, bufall);
  if (size < 9) {
    FUZZ_CHECK(header == status::too_small);
  } else if (data[0] != 0) {
    FUZZ_CHECK(header == status::unknown_method);
  } else {
    FUZZ_CHECK(header == status::ok);
    FUZZ_CHECK(bufall == zpk_fuzz::declared_size(data));
  }
  if (header != status::ok) {
    std::uint8_t none[1];
    FUZZ_CHECK(zpk::unpack(data, size, none, 0, zpk_fuzz::table().data()).st == header);
    return 0;
  }

  const std::uint64_t capacity = zpk::unpack_capacity(bufall);
  FUZZ_CHECK(capacity == std::uint64_t{bufall} + 65536);
  output_room room(capacity);
  FUZZ_CHECK(zpk::unpack(data, size, room.data(), room.size() - 1, zpk_fuzz::table().data()).st ==
             status::no_room);

  const zpk::unpack_result r = zpk::unpack(data, size, room.data(), room.size(), zpk_fuzz::table().data());
  FUZZ_CHECK(r.st == status::ok || r.st == status::damaged);
  if (r.st != status::ok) return 0;
  FUZZ_CHECK(r.bufall == bufall);
  FUZZ_CHECK(r.consumed >= 9 && r.consumed <= size);
  FUZZ_CHECK(r.produced >= bufall && r.produced <= capacity);

  // The bytes after the last one taken must not matter.
  const std::vector<std::uint8_t> exact(data, data + r.consumed);
  output_room again(capacity);
  const zpk::unpack_result e =
      zpk::unpack(exact.data(), exact.size(), again.data(), again.size(), zpk_fuzz::table().data());
  FUZZ_CHECK(e.st == status::ok);
  FUZZ_CHECK(e.consumed == r.consumed && e.produced == r.produced);
  FUZZ_CHECK(std::memcmp(again.data(), room.data(), bufall) == 0);

  // And the last byte taken must have been needed.
  const status cut = zpk::unpack(exact.data(), exact.size() - 1, again.data(), again.size(),
                                 zpk_fuzz::table().data()).st;
  FUZZ_CHECK(cut == (r.consumed == 9 ? status::too_small : status::damaged));
  return 0;
}
