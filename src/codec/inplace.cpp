// The margin of unpacking in place: how far past the declared size a buffer
// must reach for the loader (src/loader/zpk_load.c) to unpack a stream that
// lies in its last bytes without a store overtaking a byte not yet read.
//
// The loader reads each token whole before it stores any of it, and stores
// nothing at or past the declared size, so a token that ends at position e
// (e at most the declared size D) after the stream's first c bytes have been
// read fits when e <= (D + margin - P) + c, P being the packed size: the
// stream starts D + margin - P bytes into the buffer. The margin is the least
// value for which every token fits and the stream itself fits, P <= D +
// margin. Which tokens a stream holds and where they end follows from the
// stream alone, not from the bytes they produce, so no output is needed here.

#include <algorithm>

#include "codec.h"

namespace zpk {

margin_result inplace_margin(const std::uint8_t* inb, std::size_t raw) {
  std::uint32_t bufall = 0;
  if (const status head = read_header(inb, raw, bufall); head != status::ok) return {head, 0, 0};
  const std::int64_t declared = bufall;
  const std::int64_t packed = static_cast<std::int64_t>(raw);
  std::int64_t margin = std::max<std::int64_t>(0, packed - declared);

  flag_reader r{inb + first_flag_offset, inb + raw, 0, 0, 0};
  start_reading_flags(r);
  std::uint64_t rp = header_plain;
  while (rp < bufall) {
    // The same refusals as unpack's: a stream that runs out, a run past the
    // slack.
    if (!get_bit(r)) return {status::damaged, bufall, 0};
    unsigned literals = 2;
    if (r.rbit == 1) {
      if (!get_bit(r)) return {status::damaged, bufall, 0};
      literals = 1 - r.rbit;
    }
    std::uint8_t v = 0;
    for (unsigned i = 0; i < literals; ++i)
      if (!get_byte(r, v)) return {status::damaged, bufall, 0};
    std::uint64_t end = rp + literals;
    if (literals < 2) {
      std::uint64_t matlen = 0;
      if (!len_decode(r, matlen)) return {status::damaged, bufall, 0};
      const std::uint64_t after_first = end + 1;
      if (matlen > unpack_capacity(bufall) - after_first) return {status::damaged, bufall, 0};
      end = after_first + matlen;
    }
    rp = std::min<std::uint64_t>(end, bufall);
    const auto taken = static_cast<std::int64_t>(r.cp - inb);
    margin = std::max(margin, static_cast<std::int64_t>(rp) - taken + packed - declared);
  }
  return {status::ok, bufall, static_cast<std::size_t>(margin)};
}

}  // namespace zpk
