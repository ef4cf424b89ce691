// The packed file, method 0: constants shared by the writing and the reading side.
//
//   offset 0      method byte (0)
//   offset 1..4   declared size, little-endian
//   offset 5..7   plain bytes at positions 0, 1, 2
//   offset 8      flag byte 0
//   offset 9..    further flag bytes and plain bytes, interleaved
//
// There is no checksum, version field or end marker: the declared size alone
// says where the data ends.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(_MSC_VER)
#include <cstdlib>  // _byteswap_ushort, _byteswap_uint64
#endif

namespace zpk {

inline constexpr std::uint8_t method_byte = 0;
inline constexpr std::size_t header_size = 8;     // method, size, three plain bytes
inline constexpr std::size_t header_plain = 3;    // positions 0..2 travel verbatim
inline constexpr std::size_t size_offset = 1;
inline constexpr std::size_t plain_offset = 5;
inline constexpr std::size_t first_flag_offset = 8;
inline constexpr std::size_t min_packed_size = 9; // header and flag byte 0
inline constexpr std::size_t min_plain_size = 8;  // smallest input the packer takes

// One entry per two-byte context; every entry starts at position 0.
inline constexpr std::size_t htable_entries = 65536;

// The unpacker's output buffer has this much room beyond the declared size. A
// stream the packer made writes at most one byte into it (the tail byte); the
// fast run copy uses the rest to overrun safely.
inline constexpr std::size_t unpack_slack = 65536;

// Length code: the extension bytes continue while they hold this value.
inline constexpr std::uint8_t ext_continue = 255;
// Run extras of this value or more are sent with extension bytes.
inline constexpr std::uint32_t ext_base = 11;

// The byte the packer assumes at position raw, one past the input, when the
// last input byte is mispredicted. A fixed value keeps the packed stream a
// function of the input alone; the unpacker stores whatever arrives there
// beyond the declared size and never outputs it.
inline constexpr std::uint8_t tail_byte = 0x00;

// The context of position p (p >= 2): the two bytes before it.
inline constexpr std::uint32_t context_of(const std::uint8_t* p) {
  return (std::uint32_t{p[-2]} << 8) | p[-1];
}

// A word of T's width read from p as a little-endian value, p[0] lowest,
// whatever the machine's byte order: the packer's comparisons XOR two
// eight-byte words and count trailing zero bits, so the first differing byte
// must be the lowest one, and both sides number their table by two bytes taken
// the same way. On a big-endian machine one load and a byte swap, where the
// compiler has the builtins; a byte at a time otherwise.
template <class T>
inline T load_le(const std::uint8_t* p) {
  static_assert(sizeof(T) == 2 || sizeof(T) == 8);
  T v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) {
    return v;
  } else {
#if defined(__has_builtin)
#if __has_builtin(__builtin_bswap16) && __has_builtin(__builtin_bswap64)
    if constexpr (std::endian::native == std::endian::big) {
      if constexpr (sizeof(T) == 2) return __builtin_bswap16(v);
      else return __builtin_bswap64(v);
    }
#endif
#elif defined(_MSC_VER)
    if constexpr (std::endian::native == std::endian::big) {
      if constexpr (sizeof(T) == 2) return _byteswap_ushort(v);
      else return _byteswap_uint64(v);
    }
#endif
    v = 0;
    for (std::size_t i = sizeof(T); i-- > 0;) v = static_cast<T>(v << 8 | p[i]);
    return v;
  }
}

inline std::uint32_t load16le(const std::uint8_t* p) { return load_le<std::uint16_t>(p); }
inline std::uint64_t load64le(const std::uint8_t* p) { return load_le<std::uint64_t>(p); }

// The table entry of the context of position p (p >= 2) in the fast forms.
// Each side's table is its own workspace and never travels, so any one-to-one
// numbering of the contexts gives the same stream; the fast forms take the two
// bytes before p in memory order, the nearer one high. A lookup then waits for
// one load, and a context followed by a byte b is ctx >> 8 | b << 8. The plain
// forms keep context_of.
inline std::uint32_t table_slot(const std::uint8_t* p) { return load16le(p - 2); }

}  // namespace zpk
