// The flag-bit channel on its own: where flag bytes land among plain bytes,
// and every length code written and read back bit-exactly.

#include "helpers.h"

namespace zpk::test {
namespace {

// Bits emitted before the length code, bit by bit.
bytes written(const std::vector<unsigned>& before, std::uint32_t n) {
  // The 0xEE fill makes a slot that was reserved but never stored show up in the result instead of
  // passing for a zero flag byte.
  bytes buf(64, 0xEE);
  flag_writer w{};
  start_flags(w, buf.data());
  for (unsigned b : before) put_bit(w, b);
  len_code(w, n);
  store_flags(w);
  buf.resize(static_cast<std::size_t>(w.cp - buf.data()));
  return buf;
}

struct code_case {
  std::vector<unsigned> before;
  std::uint32_t n;
  const char* stream;
};

const std::vector<code_case>& code_cases() {
  // Bits fill a flag byte from the lowest up. Length 0 is a single 0; 1 to 3 take a 1 and two
  // bits; 4 to 10 take three 1s and three bits; from 11 on all six bits are 1 and extension bytes
  // add the rest. Length 266 is 11 + 255 + 0, so 3F FF 00. In the last row seven bits come first:
  // the code's first 1 completes ED, its other five make 1F, and 01 gives 11 + 1.
  static const std::vector<code_case> cases = {
      {{}, 0, "00"},
      {{}, 1, "01"},
      {{}, 2, "05"},
      {{}, 3, "03"},
      {{}, 4, "07"},
      {{}, 10, "1F"},
      {{}, 11, "3F 00"},
      {{}, 265, "3F FE"},
      {{}, 266, "3F FF 00"},
      {{}, 267, "3F FF 01"},
      {{}, 520, "3F FF FE"},
      {{}, 521, "3F FF FF 00"},
      {{1, 1}, 11, "FF 00 00"},
      {{1, 1}, 776, "FF 00 FF FF FF 00"},
      {{1, 0, 1, 1, 0, 1, 1}, 12, "ED 1F 01"},
  };
  return cases;
}

TEST(FlagChannel, LengthCodesAreWrittenExactly) {
  for (const code_case& c : code_cases()) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(to_hex(written(c.before, c.n)), to_hex(hex(c.stream)));
  }
}

TEST(FlagChannel, LengthCodesReadBackExactly) {
  for (const code_case& c : code_cases()) {
    SCOPED_TRACE(c.n);
    const bytes stream = hex(c.stream);
    flag_reader r{stream.data(), stream.data() + stream.size(), 0, 0, 0};
    start_reading_flags(r);
    for (unsigned b : c.before) {
      // get_bit returns whether it succeeded; the bit itself is left in rbit.
      ASSERT_TRUE(get_bit(r));
      EXPECT_EQ(r.rbit, b);
    }
    std::uint64_t n = 0;
    ASSERT_TRUE(len_decode(r, n));
    EXPECT_EQ(n, c.n);
    EXPECT_EQ(r.cp, stream.data() + stream.size()) << "took a different number of bytes";
    // The writer's next bit would go to bit (bits so far) mod 8.
    const std::size_t bits = c.before.size() + (c.n == 0 ? 1 : c.n <= 3 ? 3 : 6);
    // Two earlier bits and a six-bit code make 8, so the position is back at 0; seven and six make
    // 13, so it is 5.
    EXPECT_EQ(r.cbit, bits % 8);
  }
}

TEST(FlagChannel, EveryLengthRoundTripsAtEveryBitOffset) {
  for (unsigned offset = 0; offset < 8; ++offset) {
    for (std::uint32_t n : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 264u, 265u, 266u,
                            519u, 520u, 521u, 100000u}) {
      // Length 100000 needs the most room: the 99989 above 11 takes 392 bytes of 255 and a last
      // one of 29, well within 1024.
      bytes buf(1024, 0);
      flag_writer w{};
      start_flags(w, buf.data());
      for (unsigned i = 0; i < offset; ++i) put_bit(w, i & 1);
      len_code(w, n);
      put_byte(w, 0x5A);  // a plain byte right after the code lands behind every slot
      store_flags(w);
      const auto size = static_cast<std::size_t>(w.cp - buf.data());
      flag_reader r{buf.data(), buf.data() + size, 0, 0, 0};
      start_reading_flags(r);
      for (unsigned i = 0; i < offset; ++i) {
        ASSERT_TRUE(get_bit(r));
        ASSERT_EQ(r.rbit, i & 1);
      }
      std::uint64_t got = 0;
      ASSERT_TRUE(len_decode(r, got));
      ASSERT_EQ(got, n) << "offset " << offset;
      std::uint8_t v = 0;
      ASSERT_TRUE(get_byte(r, v));
      EXPECT_EQ(v, 0x5A) << "n " << n << " offset " << offset;
      EXPECT_EQ(r.cp, buf.data() + size);
    }
  }
}

// Only eight bits are written, yet two bytes come out: the eighth bit takes the second slot, which
// is stored as 00 without a ninth bit.
TEST(FlagChannel, EighthBitReservesTheNextSlotAtOnce) {
  bytes buf(16, 0xEE);
  flag_writer w{};
  start_flags(w, buf.data());
  for (int i = 0; i < 8; ++i) put_bit(w, 1);
  store_flags(w);
  buf.resize(static_cast<std::size_t>(w.cp - buf.data()));
  EXPECT_EQ(to_hex(buf), "FF 00");
}

TEST(FlagChannel, ReaderLoadsTheNextFlagByteOnTheEighthBit) {
  // 0x91 is 10010001 in binary, and the bits are read from the lowest up.
  const bytes stream = hex("91 42");
  flag_reader r{stream.data(), stream.data() + stream.size(), 0, 0, 0};
  start_reading_flags(r);
  std::vector<unsigned> bits;
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(get_bit(r));
    bits.push_back(r.rbit);
  }
  EXPECT_EQ(bits, (std::vector<unsigned>{1, 0, 0, 0, 1, 0, 0, 1}));
  EXPECT_EQ(r.byteb, 0x42);  // loaded, even though a plain byte could come next
  EXPECT_EQ(r.cp, stream.data() + 2);
}

TEST(FlagChannel, ReaderRefusesToRunOffTheEnd) {
  const bytes stream = hex("FF");  // one flag byte, nothing to load after its eighth bit
  flag_reader r{stream.data(), stream.data() + stream.size(), 0, 0, 0};
  start_reading_flags(r);
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(get_bit(r));
  // The eighth bit is present in FF, but reading it also has to load the next flag byte, so the
  // call fails.
  EXPECT_FALSE(get_bit(r));

  const bytes code = hex("3F FF FF");  // extension bytes that never end
  flag_reader c{code.data(), code.data() + code.size(), 0, 0, 0};
  start_reading_flags(c);
  std::uint64_t n = 0;
  EXPECT_FALSE(len_decode(c, n));
}

TEST(FlagChannel, ExtensionBytesSum) {
  // A byte of 255 means another follows; the first smaller one, here 03, is added and ends the
  // sum, giving 524.
  const bytes stream = hex("3F FF FF 03");
  flag_reader r{stream.data(), stream.data() + stream.size(), 0, 0, 0};
  start_reading_flags(r);
  std::uint64_t n = 0;
  ASSERT_TRUE(len_decode(r, n));
  EXPECT_EQ(n, 11u + 255 + 255 + 3);
}

}  // namespace
}  // namespace zpk::test
