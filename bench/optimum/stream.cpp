/*
 * Writes a token parse out as packed bytes and checks or sizes packed streams through the codec.
 * What emit builds goes to decodes_to for proof, while packed_size_at supplies the codec's own
 * stream to compare with. No state is shared: each call allocates its own buffers.
 */
#include "stream.h"

#include <cstring>

namespace optimum {

// The parse must start at position 3; runs are written as given, and decodes_to is what shows
// whether their predictions hold.
std::vector<std::uint8_t> emit(const std::vector<std::uint8_t>& plain, const std::vector<token>& parse) {
  const auto n = static_cast<std::uint32_t>(plain.size());
  std::vector<std::uint8_t> out(zpk::pack_capacity(n));
  out[0] = zpk::method_byte;
  // Least significant byte first: n = 300 is stored as 44, 1, 0, 0.
  for (int i = 0; i < 4; ++i) out[zpk::size_offset + i] = static_cast<std::uint8_t>(n >> (8 * i));
  std::memcpy(out.data() + zpk::plain_offset, plain.data(), zpk::header_plain);
  zpk::flag_writer w{};
  zpk::start_flags(w, out.data() + zpk::first_flag_offset);
  // A last pair may reach position n: with n = 10, a pair at 9 writes plain[9], then tail_byte.
  const auto byte_at = [&](std::uint32_t p) { return p < n ? plain[p] : zpk::tail_byte; };
  std::uint32_t p = 3;
  for (const token t : parse) {
    switch (t.k) {
      case kind::pair:
        zpk::put_bits(w, 0, 1);
        zpk::put_byte(w, byte_at(p));
        zpk::put_byte(w, byte_at(p + 1));
        p += 2;
        break;
      case kind::literal_match:
        zpk::put_bits(w, 1, 2);  // 1, then 0
        zpk::put_byte(w, byte_at(p));
        zpk::len_code(w, t.extra);
        p += 2 + t.extra;
        break;
      case kind::match:
        zpk::put_bits(w, 3, 2);
        zpk::len_code(w, t.extra);
        p += 1 + t.extra;
        break;
    }
  }
  zpk::store_flags(w);
  out.resize(static_cast<std::size_t>(w.cp - out.data()));
  return out;
}

bool decodes_to(const std::vector<std::uint8_t>& stream, const std::vector<std::uint8_t>& plain) {
  std::vector<std::uint32_t> table(zpk::htable_entries);
  std::vector<std::uint8_t> out(zpk::unpack_capacity(static_cast<std::uint32_t>(plain.size())));
  for (auto unpack : {&zpk::reference_unpack, &zpk::unpack}) {
    const zpk::unpack_result u = unpack(stream.data(), stream.size(), out.data(), out.size(), table.data());
    // Leftover stream bytes fail the check even when the output matches.
    if (u.st != zpk::status::ok || u.consumed != stream.size() || u.bufall != plain.size() ||
        std::memcmp(out.data(), plain.data(), plain.size()) != 0)
      return false;
  }
  return true;
}

std::size_t packed_size_at(const std::vector<std::uint8_t>& plain, int level, std::vector<std::uint8_t>* bytes) {
  std::vector<std::uint32_t> table(zpk::htable_entries);
  std::vector<std::uint8_t> out(zpk::pack_capacity(plain.size()));
  const zpk::pack_result r = zpk::pack_level(plain.data(), plain.size(), out.data(), out.size(), table.data(), level);
  // On failure *bytes stays untouched; level9_parse tests for 0 before reading it.
  if (r.st != zpk::status::ok) return 0;
  out.resize(r.packed_size);
  if (bytes != nullptr) *bytes = out;
  return r.packed_size;
}

}  // namespace optimum
