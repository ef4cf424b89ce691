// The plain forms of the packer and the unpacker: one flag bit per call, one
// byte per step, every read and every store checked, no fast path. They are
// written straight from the format's rules and share nothing with the fast
// forms but the constants, so that a disagreement between the two shows a
// fault in one of them.

#include "codec.h"

namespace zpk {
namespace {

// --- writing side ---------------------------------------------------------

struct plain_writer {
  std::uint8_t* otb;
  std::size_t comp;
  std::size_t cp;     // offsets keep every store checkable
  // Offset of the flag byte still being filled. It is reserved before the plain bytes that follow
  // it, so they land beyond it.
  std::size_t bitsp;
  std::uint8_t byteb;
  std::uint8_t cbit;
  bool overflow;
};

// A store past comp is dropped and only noted. The offsets keep advancing, so the packer tests
// overflow once, at its end.
void store(plain_writer& w, std::size_t at, std::uint8_t v) {
  if (at >= w.comp) {
    w.overflow = true;
    return;
  }
  w.otb[at] = v;
}

void write_plain(plain_writer& w, std::uint8_t v) { store(w, w.cp++, v); }

// Flag bits fill a byte from bit 0 upward.
void write_bit(plain_writer& w, unsigned bit) {
  w.byteb = static_cast<std::uint8_t>(w.byteb | (bit << w.cbit));
  if (++w.cbit == 8) {
    w.cbit = 0;
    store(w, w.bitsp, w.byteb);
    w.byteb = 0;
    // The next flag byte's place is taken at the eighth bit, before any further plain byte,
    // because read_bit fetches it at that same moment.
    w.bitsp = w.cp++;
  }
}

// Extras 1 to 3 take two bits after the leading 1, and 4 to 10 take three more after the escape
// 11. For n = 6 the bits are 1, 1, 1, 0, 1, 0.
void write_len(plain_writer& w, std::uint32_t n) {
  if (n == 0) {
    write_bit(w, 0);
    return;
  }
  write_bit(w, 1);
  if (n <= 3) {
    const unsigned a = n - 1;
    write_bit(w, (a >> 1) & 1);
    write_bit(w, a & 1);
    return;
  }
  write_bit(w, 1);
  write_bit(w, 1);
  if (n <= 10) {
    const unsigned c = n - 4;
    write_bit(w, (c >> 2) & 1);
    write_bit(w, (c >> 1) & 1);
    write_bit(w, c & 1);
    return;
  }
  write_bit(w, 1);
  write_bit(w, 1);
  write_bit(w, 1);
  std::uint32_t v = n - ext_base;
  // A byte below 255 must end the code, even a zero: n = 266 gives v = 255, sent as 255 and 0,
  // while n = 300 gives 255 and 34.
  while (v > 254) {
    write_plain(w, ext_continue);
    v -= ext_continue;
  }
  write_plain(w, static_cast<std::uint8_t>(v));
}

// --- reading side ---------------------------------------------------------

struct plain_reader {
  const std::uint8_t* inb;
  std::size_t raw;
  std::size_t cp;
  std::uint8_t byteb;
  std::uint8_t cbit;
  bool damaged;
};

// The 0 returned at the end of the input is no data, so callers test damaged before using it.
std::uint8_t take(plain_reader& r) {
  if (r.cp >= r.raw) {
    r.damaged = true;
    return 0;
  }
  return r.inb[r.cp++];
}

unsigned read_bit(plain_reader& r) {
  const unsigned rbit = (r.byteb >> r.cbit) & 1u;
  if (++r.cbit == 8) {
    r.byteb = take(r);
    r.cbit = 0;
  }
  return rbit;
}

// Inverse of write_len: a == 3 and c == 7 are the escapes to the next longer form. The sum is 64
// bits wide because the input alone limits the number of extension bytes.
std::uint64_t read_len(plain_reader& r) {
  if (read_bit(r) == 0) return 0;
  unsigned a = read_bit(r) << 1;
  a |= read_bit(r);
  if (a != 3) return a + 1;
  unsigned c = read_bit(r) << 2;
  c |= read_bit(r) << 1;
  c |= read_bit(r);
  if (c != 7) return c + 4;
  std::uint64_t sum = ext_base;
  for (;;) {
    const std::uint8_t b = take(r);
    if (r.damaged) return 0;
    sum += b;
    if (b != ext_continue) return sum;
  }
}

// Needs p >= 2. Both sides start at position 3, after the verbatim bytes.
std::uint32_t context_at(const std::uint8_t* buf, std::size_t p) {
  return std::uint32_t{buf[p - 2]} * 256u + buf[p - 1];
}

}  // namespace

// Greedy packing. Eight equal bytes show it: position 3 is predicted from position 0 and positions
// 4 to 7 extend the run, so matlen is 4. The flags 1, 1, 1, 1, 1, 0, 0, 0 fill byte 8 with 0x1F,
// and the next flag byte, reserved and zero, makes the size 10.
pack_result reference_pack(const std::uint8_t* inb, std::size_t raw, std::uint8_t* otb,
                           std::size_t comp, std::uint32_t* htable) {
  if (raw < min_plain_size) return {status::too_small, 0};
  if (raw > UINT32_MAX) return {status::too_large, 0};
  if (comp < worst_packed_size(raw)) return {status::no_room, 0};

  const auto byte_at = [&](std::size_t p) -> std::uint8_t { return p < raw ? inb[p] : tail_byte; };

  for (std::size_t cq = 0; cq < htable_entries; ++cq) htable[cq] = 0;

  plain_writer w{otb, comp, 0, 0, 0, 0, false};
  write_plain(w, method_byte);
  for (int i = 0; i < 4; ++i) write_plain(w, static_cast<std::uint8_t>(raw >> (8 * i)));
  std::size_t rp = 0;
  for (std::size_t i = 0; i < header_plain; ++i) write_plain(w, byte_at(rp++));
  w.bitsp = w.cp++;

  const std::size_t endrp = raw;
  while (rp < endrp) {
    std::uint32_t cq = context_at(inb, rp);
    std::size_t mp = htable[cq];
    // The old entry is read first; otherwise the position would predict itself.
    htable[cq] = static_cast<std::uint32_t>(rp);
    if (byte_at(mp) == byte_at(rp)) {
      write_bit(w, 1);
      write_bit(w, 1);
    } else {
      const std::uint8_t literal = byte_at(rp++);
      // The second lookup comes after the first position was entered, so in a stretch of one
      // repeated byte it can find that very position. Here rp may equal raw, where byte_at
      // supplies the tail byte.
      cq = context_at(inb, rp);
      mp = htable[cq];
      htable[cq] = static_cast<std::uint32_t>(rp);
      if (byte_at(mp) != byte_at(rp)) {
        write_bit(w, 0);
        write_plain(w, literal);
        write_plain(w, byte_at(rp++));
        continue;
      }
      write_bit(w, 1);
      write_bit(w, 0);
      write_plain(w, literal);
    }
    std::uint32_t matlen = 0;
    // The token itself covers the first predicted byte, so matlen counts only those after it.
    ++mp;
    ++rp;
    while (rp < endrp && byte_at(mp) == byte_at(rp)) {
      ++matlen;
      ++mp;
      ++rp;
    }
    write_len(w, matlen);
  }
  // The last reserved flag byte is stored even with no bits in it, since the reader fetches it
  // after a full one.
  store(w, w.bitsp, w.byteb);
  if (w.overflow) return {status::no_room, 0};
  return {status::ok, w.cp};
}

unpack_result reference_unpack(const std::uint8_t* inb, std::size_t raw, std::uint8_t* otb,
                               std::size_t comp, std::uint32_t* htable) {
  std::uint32_t bufall = 0;
  const status head = read_header(inb, raw, bufall);
  if (head != status::ok) return {head, 0, 0, 0};
  const std::uint64_t capacity = unpack_capacity(bufall);
  if (comp < capacity) return {status::no_room, bufall, 0, 0};

  for (std::size_t cq = 0; cq < htable_entries; ++cq) htable[cq] = 0;

  plain_reader r{inb, raw, plain_offset, 0, 0, false};
  std::size_t rp = 0;
  for (std::size_t i = 0; i < header_plain; ++i) otb[rp++] = take(r);
  r.byteb = take(r);

  const auto fail = [&]() { return unpack_result{status::damaged, bufall, r.cp, rp}; };
  // The bound is the capacity, not bufall, because the last token may write the tail byte one past
  // the declared size.
  const auto put = [&](std::uint8_t v) {
    if (rp >= capacity) return false;
    otb[rp++] = v;
    return true;
  };

  const std::size_t endrp = bufall;
  while (rp < endrp) {
    const unsigned first = read_bit(r);
    if (r.damaged) return fail();
    std::uint32_t cq = 0;
    if (first == 0) {
      for (int i = 0; i < 2; ++i) {
        cq = context_at(otb, rp);
        // Both literals of a pair are entered before they are written, matching the packer's two
        // failed lookups. Skipping one would make later predictions differ.
        htable[cq] = static_cast<std::uint32_t>(rp);
        const std::uint8_t v = take(r);
        if (r.damaged || !put(v)) return fail();
      }
      continue;
    }
    const unsigned second = read_bit(r);
    if (r.damaged) return fail();
    if (second == 0) {
      cq = context_at(otb, rp);
      htable[cq] = static_cast<std::uint32_t>(rp);
      const std::uint8_t v = take(r);
      if (r.damaged || !put(v)) return fail();
    }
    cq = context_at(otb, rp);
    // After a lone literal this is the packer's second lookup, otherwise its first.
    std::size_t mp = htable[cq];
    htable[cq] = static_cast<std::uint32_t>(rp);
    if (!put(otb[mp++])) return fail();
    const std::uint64_t matlen = read_len(r);
    if (r.damaged) return fail();
    // Source and target may overlap: with mp one behind rp, the copy repeats the last byte. It
    // must therefore go byte by byte, and put stops an overlong matlen at the capacity.
    for (std::uint64_t i = 0; i < matlen; ++i) {
      if (!put(otb[mp++])) return fail();
    }
  }
  return {status::ok, bufall, r.cp, rp};
}

}  // namespace zpk
