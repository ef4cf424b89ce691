// The unpacker: keeps the same table as the packer over the bytes it has
// already rebuilt, changes it at the same positions, and so repeats every
// prediction. A damaged stream is followed only as far as it stays inside the
// packed data and the output buffer; past that it is reported, never read or
// written.

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>

#include "codec.h"

namespace zpk {
namespace {

// The run copy moves whole blocks and may write up to this many bytes minus
// one past the end of a run. Those bytes lie where the next tokens write
// before anything reads them, and the copy does it only where the output
// buffer has the room.
constexpr std::size_t copy_overrun = 16;

// Copies n bytes from mp up to rp, lowest position first. mp lies below rp,
// so where the source overlaps the run the copy repeats the last rp - mp bytes,
// exactly as a byte-at-a-time copy does. The caller has checked rp + n <= otb_end.
void copy_run(std::uint8_t* rp, const std::uint8_t* mp, std::size_t n, const std::uint8_t* otb_end) {
  assert(mp < rp);
  const std::size_t behind = static_cast<std::size_t>(rp - mp);
  if (static_cast<std::size_t>(otb_end - rp) >= n + copy_overrun) {
    if (behind >= 16) {
      for (std::size_t i = 0; i < n; i += 16) std::memcpy(rp + i, mp + i, 16);
      return;
    }
    if (behind == 1) {
      std::memset(rp, *mp, n);
      return;
    }
    if (behind >= 8) {
      for (std::size_t i = 0; i < n; i += 8) std::memcpy(rp + i, mp + i, 8);
      return;
    }
  }
  for (std::size_t i = 0; i < n; ++i) rp[i] = mp[i];
}

std::uint32_t offset_in(const std::uint8_t* otb, const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p - otb);
}

// Decodes one token from rp on, testing every byte it takes. False when the
// stream would have to be read past its end or a run would be written past
// the output buffer.
[[nodiscard]] bool decode_token_checked(decoder& s) {
  flag_reader& r = s.r;
  std::uint8_t v = 0;
  if (!get_bit(r)) return false;
  if (r.rbit == 0) {
    // Pair token: two literals, each position entered before it is stored.
    for (int i = 0; i < 2; ++i) {
      s.cq = table_slot(s.rp);
      s.htable[s.cq] = offset_in(s.otb, s.rp);
      if (!get_byte(r, v)) return false;
      *s.rp++ = v;
    }
    return true;
  }
  if (!get_bit(r)) return false;
  if (r.rbit == 0) {
    // Literal-match token: one literal, then a run.
    s.cq = table_slot(s.rp);
    s.htable[s.cq] = offset_in(s.otb, s.rp);
    if (!get_byte(r, v)) return false;
    *s.rp++ = v;
  }
  // The run: its source is read from the table before the table is changed.
  s.cq = table_slot(s.rp);
  s.mp = s.otb + s.htable[s.cq];
  s.htable[s.cq] = offset_in(s.otb, s.rp);
  *s.rp++ = *s.mp++;
  if (!len_decode(r, s.matlen)) return false;
  if (s.matlen > static_cast<std::uint64_t>(s.otb_end - s.rp)) return false;
  const auto n = static_cast<std::size_t>(s.matlen);
  copy_run(s.rp, s.mp, n, s.otb_end);
  s.rp += n;
  s.mp += n;
  return true;
}

// Length codes by their first six flag bits (bit 0 the first one taken): the
// run extra and the number of bits the code takes. A run extra of 11 means
// that extension bytes follow.
struct len_entry {
  std::uint8_t n;
  std::uint8_t count;
};

constexpr std::array<len_entry, 64> make_len_table() {
  std::array<len_entry, 64> t{};
  for (unsigned i = 0; i < 64; ++i) {
    const auto bit = [i](unsigned k) { return (i >> k) & 1u; };
    const unsigned a = bit(1) << 1 | bit(2);
    const unsigned c = bit(3) << 2 | bit(4) << 1 | bit(5);
    if (bit(0) == 0)
      t[i] = {0, 1};
    else if (a != 3)
      t[i] = {static_cast<std::uint8_t>(a + 1), 3};
    else
      t[i] = {static_cast<std::uint8_t>(c != 7 ? c + 4 : ext_base), 6};
  }
  return t;
}
constexpr std::array<len_entry, 64> len_table = make_len_table();

// Before its extension bytes a token reads at most three bytes from cp on: a
// flag byte loaded when its flag bits cross one, and two plain bytes, the
// peeks at the next flag byte falling on one of these. With this many left the
// fast loop tests nothing but extension bytes; the margin keeps room to spare.
constexpr std::ptrdiff_t fast_token_margin = 8;

}  // namespace

void decoder_init(decoder& d) {
  // Every context starts out predicting position 0. The fill runs over the
  // table directly: stepping the record's cq as the counter would store and
  // reload it once per entry, which costs more than decoding a small file.
  std::fill_n(d.htable, htable_entries, std::uint32_t{0});
  d.cq = htable_entries;
  d.rp = d.otb;
  d.endrp = d.otb + d.bufall;
  d.otb_end = d.endrp + unpack_slack;
  d.r.cp = d.inb + plain_offset;
  d.r.cp_end = d.inb + d.raw;
  for (std::size_t i = 0; i < header_plain; ++i) *d.rp++ = *d.r.cp++;
  start_reading_flags(d.r);
}

status decoder_run(decoder& d) {
  // The fast loop keeps the state in locals, so that it lives in registers;
  // the record is brought up to date for the checked tokens at the end. A
  // run's source and length matter only within its token, so they stay local.
  //
  // Here rp, endrp and mp are offsets from otb rather than addresses: the
  // form the table stores, so that entering a position takes no subtraction
  // and a run's distance is one.
  const std::uint8_t* cp = d.r.cp;
  // One compare per token: the stream holds at least min_packed_size bytes,
  // so this lies inside it.
  const std::uint8_t* const cp_fast_end = d.r.cp_end - fast_token_margin;
  const std::uint8_t* const cp_end = d.r.cp_end;
  std::uint32_t byteb = d.r.byteb;
  unsigned cbit = d.r.cbit;
  std::uint8_t* const otb = d.otb;
  const std::size_t endrp = d.bufall;
  const auto room = static_cast<std::size_t>(d.otb_end - otb);
  std::uint32_t* const htable = d.htable;
  std::size_t rp = static_cast<std::size_t>(d.rp - otb);

  // Takes n flag bits that are known to be there: when they cross bit 7 the
  // byte at cp becomes the next flag byte, as it must at that moment.
  const auto take_bits = [&](unsigned n) {
    const unsigned filled = cbit + n;
    const unsigned full = filled >> 3;
    const std::uint8_t next = *cp;
    byteb = full ? next : byteb;
    cp += full;
    cbit = filled & 7;
  };
  // At least nine flag bits from cbit on: the rest of the current flag byte
  // and the byte at cp, which is the next flag byte if no plain byte is taken
  // before the bits run past this one.
  const auto peek_bits = [&] { return (byteb | std::uint32_t{cp[0]} << 8) >> cbit; };

  bool damaged = false;
  // The context of rp lives in a register: taken from the literals after a
  // pair, and from the run's source after a run, so that the next table
  // lookup never waits for the bytes just stored to be read back.
  std::uint32_t ctx = table_slot(otb + rp);
  while (rp < endrp && cp < cp_fast_end) {
    const std::uint32_t token = peek_bits();
    // The first flag bit of a token is always in the current flag byte, so
    // the test need not wait for the byte after it to be loaded.
    //
    // The hint is not a prediction: the kind is as good as random. It makes
    // the compiler lay out and keep registers for the short pair path first;
    // without it g++ had the pair path reload its base addresses from the
    // stack, and data made of pair tokens alone unpacked about 15 % slower.
    if (((byteb >> cbit) & 1u) == 0) [[likely]] {
      // Pair token: two literals, each position entered before it is stored.
      take_bits(1);
      const std::uint32_t ctx1 = ctx >> 8 | std::uint32_t{cp[0]} << 8;
      htable[ctx] = static_cast<std::uint32_t>(rp);
      htable[ctx1] = static_cast<std::uint32_t>(rp + 1);
      std::memcpy(otb + rp, cp, 2);
      ctx = load16le(cp);
      cp += 2;
      rp += 2;
      continue;
    }
    // A literal-match token and a match token differ only in the literal that
    // comes first; both are done in one way, chosen by masks rather than a
    // branch, since which of the two comes next is as good as random.
    //   match at p:         the run starts at p; its source is the entry of
    //                       ctx, read before p is entered there.
    //   literal-match at p: p is entered for ctx, the literal stored, and the
    //                       run starts at p + 1 with the context (ctx, literal).
    // Both enter p for ctx first; a match then enters p again, harmlessly.
    //
    // The token's flag bits, its two and the code's, are taken at once: they
    // reach into at most one further flag byte. That byte is the one at cp,
    // unless a literal stands before it, which it does when the literal
    // follows the two kind bits within the current flag byte.
    //
    // What decides when the next token's kind is known, and so how soon a
    // mispredicted kind is set right, is the chain from cp to the code's bits
    // taken; it is kept short. The literal and the flag byte come out of one
    // two-byte load at cp, whose address waits for nothing, rather than two
    // loads at addresses computed from the kind bits.
    const std::uint32_t with_literal = ((token >> 1) & 1u) ^ 1u;
    const std::uint32_t kinds_cross = (cbit + 2) >> 3;
    const std::uint32_t flag_at = with_literal & (kinds_cross ^ 1u);
    const std::uint32_t at_cp = load16le(cp);
    const std::uint32_t lit = (at_cp >> (8 * kinds_cross)) & 0xFFu;
    // Above its eight bits the flag byte may carry the byte after it; they
    // land above every bit of the window that is used.
    const std::uint32_t next_flag_wide = at_cp >> (8 * flag_at);
    const std::uint32_t next_flag = next_flag_wide & 0xFFu;
    // The token's flag bits from its first one on: the rest of the current
    // flag byte, then the next one.
    const std::uint32_t window = (byteb >> cbit) | next_flag_wide << (8 - cbit);
    const std::uint32_t code_bits = window >> 2;
    std::size_t mp;  // the run's source
    {
      const std::uint32_t entry_at_p = htable[ctx];
      htable[ctx] = static_cast<std::uint32_t>(rp);
      otb[rp] = static_cast<std::uint8_t>(lit);  // a match's run overwrites it
      // x ^ ((x ^ y) & take) is y for a literal-match, x for a match.
      const std::uint32_t take = 0u - with_literal;
      const std::uint32_t lit_ctx = ctx >> 8 | lit << 8;
      const std::uint32_t run_ctx = ctx ^ ((ctx ^ lit_ctx) & take);
      const std::uint32_t entry = htable[run_ctx];
      rp += with_literal;
      mp = entry_at_p ^ ((entry_at_p ^ entry) & take);
      htable[run_ctx] = static_cast<std::uint32_t>(rp);
    }
    // Bits taken by the code, from its first three bits: 1 for 0 (n = 0),
    // 3 for 1 x x but 1 1 1, else 6. A shift of a constant, not a load; the
    // constant holds cbit + 2 + bits taken in each of its nibbles (at most
    // 7 + 2 + 6, so no nibble carries into the next), so that the position
    // after the token comes out of the shift without a further add.
    {
      const std::uint32_t filled_by_code = 0x83535353u + cbit * 0x11111111u;
      const unsigned filled = (filled_by_code >> (window & 28u)) & 15u;
      const unsigned full = filled >> 3;
      byteb = full ? next_flag : byteb;
      cp += with_literal + full;
      cbit = filled & 7;
    }
    std::uint64_t matlen = len_table[code_bits & 63u].n;

    // The run is matlen + 1 bytes, its first one included.
    std::uint64_t len = matlen + 1;
    if (matlen != ext_base && len <= rp - mp) {
      // Every byte of the run is already there: one block copy through a
      // register. The room is there: rp is at most one past the declared
      // size and the run at most ext_base bytes.
      std::uint8_t block[16];
      std::memcpy(block, otb + mp, 16);
      std::memcpy(otb + rp, block, 16);
    } else {
      if (matlen == ext_base) {
        // Extension bytes: any number of them, so each one is tested.
        for (;;) {
          if (cp == cp_end) {
            damaged = true;
            break;
          }
          const std::uint8_t b = *cp++;
          matlen += b;
          if (b != ext_continue) break;
        }
        if (damaged) break;
        len = matlen + 1;
        if (len > room - rp) {
          damaged = true;
          break;
        }
      }
      // Without extension bytes the run is at most ext_base bytes from at
      // most one past the declared size, well inside the slack.
      copy_run(otb + rp, otb + mp, static_cast<std::size_t>(len), otb + room);
    }
    rp += len;
    mp += len;
    // The run's last two bytes are the next context, and the source holds
    // them too, ready without waiting for the copy's stores. For a one-byte
    // run the byte before it is the one before its source: the source's
    // entry was made under the same context. Only a source at position 0
    // has no byte before it.
    ctx = table_slot(otb + (mp >= 2 ? mp : rp));
  }
  d.r.cp = cp;
  d.r.byteb = static_cast<std::uint8_t>(byteb);
  d.r.cbit = static_cast<std::uint8_t>(cbit);
  d.rp = otb + rp;
  if (damaged) return status::damaged;

  // The last few bytes of the stream: every byte taken is tested.
  while (d.rp < d.endrp) {
    if (!decode_token_checked(d)) return status::damaged;
  }
  return status::ok;
}

}  // namespace zpk
