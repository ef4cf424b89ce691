// The packer: one forward pass, greedy, no search. At each position the table
// names where the current two-byte context was last entered; the byte there is
// the prediction. A prediction that holds starts a run that is extended as far
// as it keeps holding.

#include <algorithm>
#include <bit>
#include <cstring>
#if defined(_MSC_VER) && defined(_M_X64)
#include <immintrin.h>
#endif

#include "codec.h"
#include "writing.h"

namespace zpk {
namespace {

// While this many input bytes remain from rp, a token's comparisons load
// eight bytes at a time with no end test: the second lookup of a token sits
// one position further on, and its eight bytes must still be input.
constexpr std::ptrdiff_t fast_margin = 16;

// The number of zero bits below the lowest 1 of v, which is not 0.
//
// On x86-64 without the BMI1 extension (the default target), g++ codes the zero
// count of a value known not to be 0 as `rep bsf`, the encoding of tzcnt,
// which older processors run as bsf (the same result for v != 0); clang 14
// codes a plain bsf, which takes a cycle more on current processors, and
// tests the value for 0 once more before it. Every run token pays for that:
// clang's packer ran at 0.90 of g++'s, 0.94 with the asm. The asm gives both
// compilers the one instruction; the `& 63` (folded into the caller's shift
// and mask) tells them the range, without which g++ kept a test of the run
// extra against ext_base and laid the loop out worse.
inline unsigned trailing_zeros_nonzero(std::uint64_t v) {
#if defined(__x86_64__) && defined(__GNUC__)
  std::uint64_t n;
  asm("rep bsf %1, %0" : "=r"(n) : "r"(v) : "cc");
  return static_cast<unsigned>(n & 63);
#elif defined(_MSC_VER) && defined(_M_X64)
  // MSVC has no inline asm on x86-64; its intrinsic is the same encoding.
  return static_cast<unsigned>(_tzcnt_u64(v) & 63);
#else
  return static_cast<unsigned>(std::countr_zero(v));
#endif
}

// The run extra of a prediction that holds, when the eight bytes from mp and
// rp are already compared: diff is their XOR, and its lowest byte, the first
// predicted byte, is 0. The run extra counts from the byte after it.
inline std::uint32_t run_extra(std::uint64_t diff, const std::uint8_t* mp, const std::uint8_t* rp,
                               const std::uint8_t* endrp) {
  const std::uint64_t rest = diff >> 8;
  if (rest != 0) return trailing_zeros_nonzero(rest) / 8;
  return 7 + run_extent(mp + 8, rp + 8, endrp);
}

// v as a value in a register that the compiler can no longer see through.
// Two uses in the loop: a value computed early for one path only stays where
// it is computed (the compiler would otherwise sink it into that path, which
// undoes computing it early); and a table slot or entry given to the stores
// and later uses as such a copy keeps the compiler from forming one shared
// address with an extra instruction in front of the load that the next test
// waits for, so the load takes its scaled or indexed address form directly.
template <class T>
inline T opaque(T v) {
  asm volatile("" : "+r"(v));
  return v;
}

inline std::uint32_t offset_in(const std::uint8_t* inb, const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p - inb);
}

}  // namespace

void encoder_init(encoder& e) {
  // Every context starts out predicting position 0. The fill runs over the
  // table directly: stepping the record's cq as the counter would store and
  // reload it once per entry, which costs more than coding a small file.
  std::fill_n(e.htable, htable_entries, std::uint32_t{0});
  e.cq = htable_entries;
  e.rp = e.inb;
  e.endrp = e.rp + e.raw;
  start_flags(e.w, write_header(e.otb, e.raw, e.inb));
  e.rp += header_plain;
}

void encoder_run(encoder& e) {
  // The state lives in locals so that it stays in registers; cq, mp, literal
  // and matlen belong to one token each and are not kept beyond it.
  const std::uint8_t* const inb = e.inb;
  const std::uint8_t* const endrp = e.endrp;
  std::uint32_t* const htable = e.htable;
  const std::uint8_t* rp = e.rp;
  flag_writer w = e.w;

  // Fast loop: every comparison loads eight bytes, which also measures a
  // short run without a further load. The loop runs while rp <= fast_end; an
  // input too short for that has fast_end before its third position.
  const std::uint8_t* const fast_end = endrp - std::min<std::ptrdiff_t>(fast_margin, endrp - inb);
  while (rp <= fast_end) {
    const std::uint32_t here = offset_in(inb, rp);
    // Each test waits for three loads in a row: the context, its entry, the
    // predicted bytes. Each mispredicted test costs that wait again, so no
    // instruction may stand between them (see opaque).
    const std::uint32_t cq = table_slot(rp);
    const std::uint32_t entry = htable[cq];
    htable[opaque(cq)] = here;
    // The second lookup is read before the first test, after the first
    // entry is written, so it sees what the format's order gives it; only
    // its own entry waits for the test. A mispredicted first test then finds
    // the second comparison done.
    const std::uint32_t cq2 = table_slot(rp + 1);
    const std::uint32_t entry2 = htable[cq2];
    const std::uint32_t cq2_store = opaque(cq2);
    const std::uint64_t diff2 = opaque(load64le(inb + entry2) ^ load64le(rp + 1));
    const std::uint64_t diff = load64le(inb + entry) ^ load64le(rp);
    const std::uint8_t* const mp = inb + opaque(entry);
    const std::uint8_t* const mp2 = inb + opaque(entry2);
    if ((diff & 0xFF) == 0) {
      const std::uint32_t matlen = run_extra(diff, mp, rp, endrp);
      rp += 1 + matlen;
      put_run(w, match_flags, 2, matlen);
      continue;
    }
    htable[cq2_store] = here + 1;
    // The pair comes last, so that a stretch of pairs, the common case in
    // data that does not repeat, runs through the loop without a jump.
    if ((diff2 & 0xFF) == 0) {
      put_bits(w, literal_match_flags, 2);
      put_byte(w, rp[0]);
      ++rp;
      const std::uint32_t matlen = run_extra(diff2, mp2, rp, endrp);
      rp += 1 + matlen;
      put_run(w, 0, 0, matlen);
      continue;
    }
    put_bits(w, pair_flags, 1);
    std::memcpy(w.cp, rp, 2);  // the literal and the byte after it
    w.cp += 2;
    rp += 2;
  }

  // The last bytes, one at a time; here the tail byte may be examined.
  while (rp < endrp) {
    std::uint32_t cq = table_slot(rp);
    const std::uint8_t* mp = inb + htable[cq];
    htable[cq] = offset_in(inb, rp);
    if (*mp == *rp) {
      const std::uint32_t matlen = run_extent(mp + 1, rp + 1, endrp);
      rp += 1 + matlen;
      put_run(w, match_flags, 2, matlen);
      continue;
    }
    const std::uint8_t literal = *rp++;
    cq = table_slot(rp);
    mp = inb + htable[cq];
    htable[cq] = offset_in(inb, rp);
    if (rp == endrp) {
      // The literal was the last input byte, so the token's second position
      // is the tail byte: a second literal, or a run of extra 0 if predicted.
      if (*mp != tail_byte) {
        put_bits(w, pair_flags, 1);
        put_byte(w, literal);
        put_byte(w, tail_byte);
      } else {
        put_bits(w, literal_match_flags, 2);
        put_byte(w, literal);
        put_run(w, 0, 0, 0);
      }
      break;
    }
    if (*mp != *rp) {
      put_bits(w, pair_flags, 1);
      put_byte(w, literal);
      put_byte(w, *rp++);
      continue;
    }
    put_bits(w, literal_match_flags, 2);
    put_byte(w, literal);
    const std::uint32_t matlen = run_extent(mp + 1, rp + 1, endrp);
    rp += 1 + matlen;
    put_run(w, 0, 0, matlen);
  }
  store_flags(w);

  e.rp = rp;
  e.w = w;
}

}  // namespace zpk
