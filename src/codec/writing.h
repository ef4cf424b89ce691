// What the standard packer (encoder.cpp) and the search (search/) both
// write and measure, in one place: the header, the flag patterns of the
// three tokens, and the extent of a run. Internal to the codec: not
// installed. Uses channel.h and format.h.
#pragma once

#include <bit>
#include <cstdint>

#include "channel.h"
#include "format.h"

namespace zpk {
namespace {

// How many bytes from rp on equal those from mp on, stopping at endrp. The
// source may overlap the bytes compared: both lie in the unchanging input, so
// comparing eight at a time gives exactly the byte-wise count.
inline std::uint32_t run_extent(const std::uint8_t* mp, const std::uint8_t* rp, const std::uint8_t* endrp) {
  const std::uint8_t* const start = rp;
  while (endrp - rp >= 8) {
    const std::uint64_t diff = load64le(mp) ^ load64le(rp);
    if (diff != 0) return static_cast<std::uint32_t>(rp - start) + std::countr_zero(diff) / 8;
    mp += 8;
    rp += 8;
  }
  while (rp < endrp && *mp == *rp) {
    ++mp;
    ++rp;
  }
  return static_cast<std::uint32_t>(rp - start);
}

// Writes the header of a stream of raw bytes from inb at otb: the method,
// the declared size, the first header_plain bytes. Returns where the flag
// channel starts.
inline std::uint8_t* write_header(std::uint8_t* otb, std::uint32_t raw, const std::uint8_t* inb) {
  std::uint8_t* cp = otb;
  *cp++ = method_byte;
  for (int i = 0; i < 4; ++i) *cp++ = static_cast<std::uint8_t>(raw >> (8 * i));
  for (std::size_t i = 0; i < header_plain; ++i) *cp++ = inb[i];
  return cp;
}

// Flag bits of the tokens, bit 0 first.
constexpr std::uint32_t pair_flags = 0b0;            // 0
constexpr std::uint32_t literal_match_flags = 0b01;  // 1, 0
constexpr std::uint32_t match_flags = 0b11;          // 1, 1

// Writes the length code of a run extra; a match token's two flag bits go out
// with it, since no plain byte stands between them the stream is the same.
inline void put_run(flag_writer& w, std::uint32_t token_flags, unsigned token_bits, std::uint32_t matlen) {
  if (matlen < ext_base) {
    const len_pattern code = len_patterns[matlen];
    put_bits(w, token_flags | std::uint32_t{code.bits} << token_bits, token_bits + code.count);
    return;
  }
  put_bits(w, token_flags | len_escape_bits << token_bits, token_bits + len_escape_count);
  put_extension(w, matlen);
}

}  // namespace
}  // namespace zpk
