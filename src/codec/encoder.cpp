// The packer: one forward pass, greedy, no search. At each position the table
// names where the current two-byte context was last entered; the byte there is
// the prediction. A prediction that holds starts a run that is extended as far
// as it keeps holding.

#include <bit>
#include <cstring>

#include "codec.h"

namespace zpk {
namespace {

std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// How many bytes from rp on equal those from mp on, stopping at endrp. The
// source may overlap the bytes compared: both lie in the unchanging input, so
// comparing eight at a time gives exactly the byte-wise count.
std::uint32_t run_extent(const std::uint8_t* mp, const std::uint8_t* rp, const std::uint8_t* endrp) {
  const std::uint8_t* const start = rp;
  if constexpr (std::endian::native == std::endian::little) {
    while (endrp - rp >= 8) {
      const std::uint64_t diff = load64(mp) ^ load64(rp);
      if (diff != 0) return static_cast<std::uint32_t>(rp - start) + std::countr_zero(diff) / 8;
      mp += 8;
      rp += 8;
    }
  }
  while (rp < endrp && *mp == *rp) {
    ++mp;
    ++rp;
  }
  return static_cast<std::uint32_t>(rp - start);
}

// Flag bits of the tokens, bit 0 first.
constexpr std::uint32_t pair_flags = 0b0;         // 0
constexpr std::uint32_t literal_match_flags = 0b01;  // 1, 0
constexpr std::uint32_t match_flags = 0b11;       // 1, 1

}  // namespace

void encoder_init(encoder& e) {
  for (e.cq = 0; e.cq < htable_entries; ++e.cq) e.htable[e.cq] = 0;
  e.rp = e.inb;
  e.endrp = e.rp + e.raw;
  std::uint8_t* cp = e.otb;
  *cp++ = method_byte;
  for (int i = 0; i < 4; ++i) *cp++ = static_cast<std::uint8_t>(e.raw >> (8 * i));
  for (std::size_t i = 0; i < header_plain; ++i) *cp++ = *e.rp++;
  start_flags(e.w, cp);
}

void encoder_run(encoder& e) {
  const std::uint8_t* const inb = e.inb;
  const std::uint8_t* const endrp = e.endrp;
  std::uint32_t* const htable = e.htable;
  const std::uint8_t* rp = e.rp;
  const std::uint8_t* mp = e.mp;
  std::uint32_t cq = e.cq;
  std::uint8_t literal = e.literal;
  std::uint32_t matlen = e.matlen;
  flag_writer w = e.w;

  while (rp < endrp) {
    cq = context_of(rp);
    mp = inb + htable[cq];
    htable[cq] = static_cast<std::uint32_t>(rp - inb);

    // A match token's two flag bits go out together with its length code: no
    // plain byte stands between them, so the stream is the same.
    std::uint32_t token_flags = match_flags;
    unsigned token_bits = 2;
    if (*mp != *rp) {
      literal = *rp++;
      cq = context_of(rp);
      mp = inb + htable[cq];
      htable[cq] = static_cast<std::uint32_t>(rp - inb);
      const std::uint8_t next = rp < endrp ? *rp : tail_byte;
      if (*mp != next) {
        put_bits(w, pair_flags, 1);
        put_byte(w, literal);
        put_byte(w, next);
        ++rp;
        continue;
      }
      put_bits(w, literal_match_flags, 2);
      put_byte(w, literal);
      token_flags = 0;
      token_bits = 0;
    }

    // The first predicted byte has just been compared; the run goes on from the next.
    ++mp;
    ++rp;
    matlen = run_extent(mp, rp, endrp);
    mp += matlen;
    rp += matlen;

    if (matlen < ext_base) {
      const len_pattern code = len_patterns[matlen];
      put_bits(w, token_flags | std::uint32_t{code.bits} << token_bits, token_bits + code.count);
    } else {
      put_bits(w, token_flags | len_escape_bits << token_bits, token_bits + len_escape_count);
      std::uint32_t v = matlen - ext_base;
      while (v > 254) {
        put_byte(w, ext_continue);
        v -= ext_continue;
      }
      put_byte(w, static_cast<std::uint8_t>(v));
    }
  }
  store_flags(w);

  e.rp = rp;
  e.mp = mp;
  e.cq = cq;
  e.literal = literal;
  e.matlen = matlen;
  e.w = w;
}

}  // namespace zpk
