// Damaged streams: each is either decoded inside the buffers or refused as
// damaged, and the fast unpacker always reaches the same verdict and the same
// bytes as the plain one. The buffers are sized exactly, so a sanitizer sees
// any step outside them.

#include <memory>

#include "damage_cases.h"
#include "helpers.h"

namespace zpk::test {
namespace {

void expect_same_verdict(const bytes& stream, const std::string& what) {
  SCOPED_TRACE(what);
  const unpacked fast = unpack_with(true, stream);
  const unpacked plain = unpack_with(false, stream);
  ASSERT_EQ(fast.st, plain.st);
  if (fast.st == status::ok) {
    ASSERT_TRUE(fast.data == plain.data);
    EXPECT_EQ(fast.consumed, plain.consumed);
    EXPECT_EQ(fast.produced, plain.produced);
  }
}

TEST(DamagedStreams, EveryTruncation) {
  for (const bytes& stream : sample_streams()) {
    for (std::size_t n = min_packed_size; n < stream.size(); ++n) {
      const bytes cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(n));
      expect_same_verdict(cut, "cut to " + std::to_string(n));
      // A stream the packer made needs every one of its bytes.
      EXPECT_EQ(unpack_with(true, cut).st, status::damaged) << n;
    }
  }
}

TEST(DamagedStreams, RandomChanges) {
  std::mt19937 rng(11);
  for (const bytes& stream : sample_streams()) {
    for (int trial = 0; trial < 2000; ++trial) {
      const bytes bad = randomly_changed(stream, rng);
      expect_same_verdict(bad, "trial " + std::to_string(trial));
      if (HasFatalFailure()) return;
    }
  }
}

TEST(DamagedStreams, RunThatEndsExactlyAtTheSlackIsDecoded) {
  // Declared size 4: the run starts at position 4 after its first byte, and the
  // buffer ends at 4 + 65536. Run extra 11 + 256 * 255 + 245 = 65536 fits.
  const bytes fits = long_run_stream(4, 256, 0xF5);
  const unpacked u = unpack_with(true, fits);
  ASSERT_EQ(u.st, status::ok);
  EXPECT_TRUE(u.data == repeat(0x41, 4));
  EXPECT_EQ(u.produced, 4u + unpack_slack);
  expect_same_verdict(fits, "fits");
  // One byte more would be written past the buffer.
  const bytes over = long_run_stream(4, 256, 0xF6);
  EXPECT_EQ(unpack_with(true, over).st, status::damaged);
  expect_same_verdict(over, "one past");
}

TEST(DamagedStreams, HugeLengthCodes) {
  // Far more than any buffer: the sum must neither wrap nor be followed.
  for (std::size_t n : {300u, 70000u, 1000000u}) {
    const bytes s = long_run_stream(100, n, 0x00);
    EXPECT_EQ(unpack_with(true, s).st, status::damaged) << n;
    expect_same_verdict(s, "continuation bytes " + std::to_string(n));
  }
  // Continuation bytes that run to the end of the stream.
  bytes endless = long_run_stream(100, 50, 0xFF);
  EXPECT_EQ(unpack_with(true, endless).st, status::damaged);
  expect_same_verdict(endless, "endless");
}

TEST(DamagedStreams, HugeDeclaredSizeWithTinyBody) {
  // The output buffer is reserved but never touched beyond what is decoded,
  // so a quarter of a gigabyte costs nothing here.
  const std::uint32_t bufall = 1u << 28;
  const bytes s = hex("00 00 00 00 10 41 42 43 00 44 45 46 47");
  std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[unpack_capacity(bufall)]);
  std::vector<std::uint32_t> table(htable_entries);
  const unpack_result r = unpack(s.data(), s.size(), out.get(), unpack_capacity(bufall), table.data());
  EXPECT_EQ(r.bufall, bufall);
  EXPECT_EQ(r.st, status::damaged);
  EXPECT_LE(r.consumed, s.size());
}

TEST(DamagedStreams, CallerBufferBelowTheCapacityIsRefused) {
  const bytes s = hex("00 08 00 00 00 61 61 61 1F 00");
  bytes out(unpack_capacity(8) - 1);
  std::vector<std::uint32_t> table(htable_entries);
  EXPECT_EQ(unpack(s.data(), s.size(), out.data(), out.size(), table.data()).st, status::no_room);
}

TEST(DamagedStreams, EveryShortStreamAgrees) {
  // Every one-byte body and a spread of two-byte bodies behind a small
  // header: all token kinds, cut off at every point. The fuzzers go further.
  for (std::uint32_t bufall : {3u, 4u, 9u, 40u}) {
    for (unsigned b1 = 0; b1 < 256; ++b1) {
      expect_same_verdict({0x00, static_cast<std::uint8_t>(bufall), 0, 0, 0, 0x61, 0x62, 0x61,
                           static_cast<std::uint8_t>(b1)},
                          "one byte");
      for (unsigned b2 = 0; b2 < 256; b2 += 37)
        expect_same_verdict({0x00, static_cast<std::uint8_t>(bufall), 0, 0, 0, 0x61, 0x62, 0x61,
                             static_cast<std::uint8_t>(b1), static_cast<std::uint8_t>(b2)},
                            "two bytes");
      if (HasFatalFailure()) return;
    }
  }
}

}  // namespace
}  // namespace zpk::test
