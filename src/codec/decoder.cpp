// The unpacker: keeps the same table as the packer over the bytes it has
// already rebuilt, changes it at the same positions, and so repeats every
// prediction. A damaged stream is followed only as far as it stays inside the
// packed data and the output buffer; past that it is reported, never read or
// written.

#include <cassert>
#include <cstring>

#include "codec.h"

namespace zpk {
namespace {

// Without its length code's extension bytes, a token takes at most three
// bytes of the stream: one flag byte loaded when its (at most eight) flag bits
// cross a flag byte, and two plain bytes. With this much left the token's
// fixed part needs no test; extension bytes are tested one by one.
constexpr std::ptrdiff_t fast_input_margin = 3;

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

// Decodes one token from rp on. False when the stream would have to be read
// past its end or a run would be written past the output buffer.
template <bool Checked>
[[nodiscard]] inline bool decode_token(decoder& s) {
  flag_reader& r = s.r;
  std::uint8_t v = 0;
  if (!get_bit<Checked>(r)) return false;
  if (r.rbit == 0) {
    // Pair token: two literals, each position entered before it is stored.
    for (int i = 0; i < 2; ++i) {
      s.cq = context_of(s.rp);
      s.htable[s.cq] = offset_in(s.otb, s.rp);
      if (!get_byte<Checked>(r, v)) return false;
      *s.rp++ = v;
    }
    return true;
  }
  if (!get_bit<Checked>(r)) return false;
  if (r.rbit == 0) {
    // Literal-match token: one literal, then a run.
    s.cq = context_of(s.rp);
    s.htable[s.cq] = offset_in(s.otb, s.rp);
    if (!get_byte<Checked>(r, v)) return false;
    *s.rp++ = v;
  }
  // The run: its source is read from the table before the table is changed.
  s.cq = context_of(s.rp);
  s.mp = s.otb + s.htable[s.cq];
  s.htable[s.cq] = offset_in(s.otb, s.rp);
  *s.rp++ = *s.mp++;
  if (!len_decode<Checked>(r, s.matlen)) return false;
  if (s.matlen > static_cast<std::uint64_t>(s.otb_end - s.rp)) return false;
  const auto n = static_cast<std::size_t>(s.matlen);
  copy_run(s.rp, s.mp, n, s.otb_end);
  s.rp += n;
  s.mp += n;
  return true;
}

}  // namespace

void decoder_init(decoder& d) {
  for (d.cq = 0; d.cq < htable_entries; ++d.cq) d.htable[d.cq] = 0;
  d.rp = d.otb;
  d.endrp = d.otb + d.bufall;
  d.otb_end = d.endrp + unpack_slack;
  d.r.cp = d.inb + plain_offset;
  d.r.cp_end = d.inb + d.raw;
  for (std::size_t i = 0; i < header_plain; ++i) *d.rp++ = *d.r.cp++;
  start_reading_flags(d.r);
}

status decoder_run(decoder& d) {
  decoder s = d;
  bool ok = true;
  while (s.rp < s.endrp) {
    if (s.r.cp_end - s.r.cp >= fast_input_margin)
      ok = decode_token<false>(s);
    else
      ok = decode_token<true>(s);
    if (!ok) break;
  }
  d = s;
  return ok ? status::ok : status::damaged;
}

}  // namespace zpk
