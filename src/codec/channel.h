// The flag-bit channel: single flag bits and whole plain bytes in one byte
// stream. Flag bits fill a flag byte from bit 0 upward; each flag byte sits in a
// slot that was reserved the moment the previous one was completed, so every
// plain byte written after the eighth bit of a flag byte lands behind that
// byte's successor's slot. The reader mirrors this by loading the next flag
// byte as soon as it takes bit 7, before any plain byte that follows.
#pragma once

#include <cstdint>

#include "format.h"

namespace zpk {

// Writing side. Between two operations:
//   cp     next free byte of the packed buffer
//   bitsp  the reserved slot of the flag byte being filled; bitsp < cp, and
//          every byte between them is a plain byte written after the slot
//   byteb  the flag byte being filled; its bits from cbit upward are 0
//   cbit   number of the bit the next put_bit sets, 0..7
//
// byteb and cbit are full words although they hold eight and three bits: as
// bytes the packer's loop widened them again on every token.
struct flag_writer {
  std::uint8_t* cp;
  std::uint8_t* bitsp;
  std::uint32_t byteb;
  std::uint32_t cbit;
};

// Starts the channel with the first flag slot at cp.
inline void start_flags(flag_writer& w, std::uint8_t* cp) {
  w.bitsp = cp;
  w.cp = cp + 1;
  w.byteb = 0;
  w.cbit = 0;
}

inline void put_byte(flag_writer& w, std::uint8_t v) { *w.cp++ = v; }

// Emits `count` flag bits (1..8) at once; bit 0 of `bits` goes first. The
// result is exactly that of `count` calls of put_bit: at most one flag byte
// can complete, and it does so before any later plain byte is written.
//
// The byte at bitsp is stored every time, complete or not: the slot belongs to
// the flag byte alone, so a partial value there is overwritten later, and
// storing unconditionally keeps the hot loops free of a branch that no
// predictor can learn.
inline void put_bits(flag_writer& w, std::uint32_t bits, unsigned count) {
  std::uint32_t acc = w.byteb | (bits << w.cbit);
  const unsigned filled = w.cbit + count;
  const unsigned full = filled >> 3;  // 1 when this flag byte is complete
  *w.bitsp = static_cast<std::uint8_t>(acc);
  w.bitsp = full ? w.cp : w.bitsp;
  w.cp += full;
  acc >>= 8 * full;
  w.byteb = acc & 0xFF;
  w.cbit = filled & 7;
}

inline void put_bit(flag_writer& w, unsigned bit) { put_bits(w, bit & 1u, 1); }

// The final flag store: also made when the last bit completed a flag byte, in
// which case the slot that bit reserved is stored as 0 and counts in the size.
inline void store_flags(flag_writer& w) { *w.bitsp = static_cast<std::uint8_t>(w.byteb); }

// Length-code patterns for run extras 0..10, in emission order from bit 0.
struct len_pattern {
  std::uint8_t bits;
  std::uint8_t count;
};
inline constexpr len_pattern len_patterns[ext_base] = {
    {0x00, 1},                                       // 0:       0
    {0x01, 3}, {0x05, 3}, {0x03, 3},                 // 1..3:    1 a1 a0
    {0x07, 6}, {0x27, 6}, {0x17, 6}, {0x37, 6},      // 4..7:    1 1 1 c2 c1 c0
    {0x0F, 6}, {0x2F, 6}, {0x1F, 6},                 // 8..10
};
inline constexpr std::uint32_t len_escape_bits = 0x3F;  // six 1 bits: extension bytes follow
inline constexpr unsigned len_escape_count = 6;

// The extension bytes of a run extra n of 11 or more: 255 while more than 254
// is left, then the rest, so the last one is always 0 to 254.
inline void put_extension(flag_writer& w, std::uint32_t n) {
  std::uint32_t v = n - ext_base;
  while (v > 254) {
    put_byte(w, ext_continue);
    v -= ext_continue;
  }
  put_byte(w, static_cast<std::uint8_t>(v));
}

// Writes the length code of run extra n: its flag bits, then for n >= 11 the
// extension bytes.
inline void len_code(flag_writer& w, std::uint32_t n) {
  if (n < ext_base) {
    put_bits(w, len_patterns[n].bits, len_patterns[n].count);
    return;
  }
  put_bits(w, len_escape_bits, len_escape_count);
  put_extension(w, n);
}

// Reading side. Between two operations:
//   cp      next byte of the packed stream not yet taken
//   cp_end  one past the last byte of the packed stream; nothing at or past it
//           is ever read
//   byteb   the flag byte being consumed; its bits below cbit are taken
//   cbit    number of the bit the next get_bit takes, 0..7
//   rbit    the flag bit taken last
struct flag_reader {
  const std::uint8_t* cp;
  const std::uint8_t* cp_end;
  std::uint8_t byteb;
  std::uint8_t cbit;
  std::uint8_t rbit;
};

// Loads flag byte 0; the caller has checked that it exists.
inline void start_reading_flags(flag_reader& r) {
  r.byteb = *r.cp++;
  r.cbit = 0;
  r.rbit = 0;
}

// Every reading operation refuses to take a byte at or past cp_end, so that a
// damaged stream is never followed outside its buffer. The unpacker's fast
// loop reads its bits and bytes itself where it has made sure they are there.

// Takes one flag bit into rbit. False when the eighth bit of a flag byte was
// taken and the stream has no byte left to load as the next flag byte.
[[nodiscard]] inline bool get_bit(flag_reader& r) {
  r.rbit = (r.byteb >> r.cbit) & 1u;
  if (++r.cbit == 8) {
    if (r.cp == r.cp_end) return false;
    r.byteb = *r.cp++;
    r.cbit = 0;
  }
  return true;
}

// Takes one plain byte. False at the end of the stream.
[[nodiscard]] inline bool get_byte(flag_reader& r, std::uint8_t& v) {
  if (r.cp == r.cp_end) return false;
  v = *r.cp++;
  return true;
}

// Reads one length code. The sum of the extension bytes is kept in 64 bits, so
// no stream can make it wrap. False when the stream ends inside the code.
[[nodiscard]] inline bool len_decode(flag_reader& r, std::uint64_t& n) {
  if (!get_bit(r)) return false;
  if (r.rbit == 0) {
    n = 0;
    return true;
  }
  unsigned a = 0;
  for (int i = 0; i < 2; ++i) {
    if (!get_bit(r)) return false;
    a = (a << 1) | r.rbit;
  }
  if (a != 3) {
    n = a + 1;
    return true;
  }
  unsigned c = 0;
  for (int i = 0; i < 3; ++i) {
    if (!get_bit(r)) return false;
    c = (c << 1) | r.rbit;
  }
  if (c != 7) {
    n = c + 4;
    return true;
  }
  std::uint64_t sum = ext_base;
  std::uint8_t b = 0;
  do {
    if (!get_byte(r, b)) return false;
    sum += b;
  } while (b == ext_continue);
  n = sum;
  return true;
}

}  // namespace zpk
