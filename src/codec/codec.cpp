// The one-shot calls and the size rules around the two phases.

#include "codec.h"

namespace zpk {

const char* status_text(status s) {
  switch (s) {
    case status::ok: return "ok";
    case status::too_small: return "input too small";
    case status::too_large: return "input too large for the packed format";
    case status::unknown_method: return "unknown method";
    case status::no_room: return "output buffer too small";
    case status::damaged: return "packed data is damaged";
    case status::bad_level: return "level outside 0 to 9";
    case status::no_memory: return "out of memory";
  }
  return "unknown status";
}

// A pair token is the costliest per position (17 bits for two), and only the
// last token may cover the tail byte's position; an odd size needs one match
// token of run extra 0 among the pair tokens.
std::uint64_t worst_packed_size(std::uint64_t raw) {
  // For raw 8, the header, three plain bytes and first flag slot take 9 bytes; three pair tokens
  // add 6 and complete no flag byte, giving 15.
  if (raw % 2 == 0) return raw + 7 + (raw - 2) / 16;
  return raw + 6 + (raw + 3) / 16;
}

std::uint64_t pack_capacity(std::uint64_t raw) {
  const std::uint64_t base = raw + raw / 8 + 4;
  // Below the minimum the worst-case formula does not apply: at raw 0 its raw - 2 would wrap to a
  // huge value.
  if (raw < min_plain_size) return base;
  const std::uint64_t worst = worst_packed_size(raw);
  // At raw 8 the base is 13 but the worst case 15, so the larger is taken.
  return worst > base ? worst : base;
}

status read_header(const std::uint8_t* inb, std::size_t raw, std::uint32_t& bufall) {
  // The length is tested before any byte is read; on either refusal bufall keeps its old value.
  if (raw < min_packed_size) return status::too_small;
  if (inb[0] != method_byte) return status::unknown_method;
  // Lowest byte first; each byte is widened before shifting, so a high byte of 128 or more cannot
  // overflow a signed int.
  bufall = std::uint32_t{inb[size_offset]} | std::uint32_t{inb[size_offset + 1]} << 8 |
           std::uint32_t{inb[size_offset + 2]} << 16 | std::uint32_t{inb[size_offset + 3]} << 24;
  return status::ok;
}

pack_result pack(const std::uint8_t* inb, std::size_t raw, std::uint8_t* otb, std::size_t comp,
                 std::uint32_t* htable) {
  if (raw < min_plain_size) return {status::too_small, 0};
  if (raw > UINT32_MAX) return {status::too_large, 0};
  // The encoder's writes carry no capacity test, so this check alone keeps them inside otb.
  if (comp < worst_packed_size(raw)) return {status::no_room, 0};
  encoder e{};
  e.inb = inb;
  e.raw = static_cast<std::uint32_t>(raw);
  e.otb = otb;
  e.htable = htable;
  encoder_init(e);
  encoder_run(e);
  return {status::ok, static_cast<std::size_t>(e.w.cp - e.otb)};
}

unpack_result unpack(const std::uint8_t* inb, std::size_t raw, std::uint8_t* otb, std::size_t comp,
                     std::uint32_t* htable) {
  std::uint32_t bufall = 0;
  const status head = read_header(inb, raw, bufall);
  if (head != status::ok) return {head, 0, 0, 0};
  // The refusal still returns bufall, so the caller can size a buffer and retry.
  if (comp < unpack_capacity(bufall)) return {status::no_room, bufall, 0, 0};
  decoder d{};
  d.inb = inb;
  d.raw = raw;
  d.otb = otb;
  d.bufall = bufall;
  d.htable = htable;
  decoder_init(d);
  const status st = decoder_run(d);
  // Both counts are filled in for a damaged stream too, showing where decoding stopped.
  return {st, bufall, static_cast<std::size_t>(d.r.cp - inb), static_cast<std::size_t>(d.rp - otb)};
}

}  // namespace zpk
