// Packed streams worked out by hand from the format's rules: every one must
// come out of the packer, and go back through the unpacker, byte for byte.

#include "helpers.h"

namespace zpk::test {
namespace {

bytes alternating(std::size_t n) {
  bytes b;
  for (std::size_t i = 0; i < n; ++i) b.push_back(i % 2 ? 0x62 : 0x61);
  return b;
}

// a is taken by value, so the append works on a copy and the caller's bytes stay as they were.
bytes concat(bytes a, const bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct pack_case {
  const char* name;
  bytes input;
  const char* packed;
};

// What the packer writes, with its tail byte 00.
const std::vector<pack_case>& pack_cases() {
  // After the five header bytes come the first three bytes as they are, then flag bytes and plain
  // bytes. Flag bit 0 is a pair of literals, 1 0 a literal and a match, 1 1 a match; a length code
  // for the run extra follows each match. For 8 x 61, 1F holds 1 1 and the code 1 1 1 0 0 0, which
  // is 4: 3 + 1 + 4 = 8 bytes. The 00 after it is the flag byte reserved by the eighth bit.
  static const std::vector<pack_case> cases = {
      {"she sells sea shells", text("she sells sea shells"),
       "00 14 00 00 00 73 68 65 91 20 65 6C 6C CC 20 61 20 2D 6C 00"},
      {"8 x 61", repeat(0x61, 8), "00 08 00 00 00 61 61 61 1F 00"},
      {"8 x 41", repeat(0x41, 8), "00 08 00 00 00 41 41 41 1F 00"},
      {"9 x 41", repeat(0x41, 9), "00 09 00 00 00 41 41 41 9F 00"},
      {"14 x 41", repeat(0x41, 14), "00 0E 00 00 00 41 41 41 7F 00"},
      {"15 x 41", repeat(0x41, 15), "00 0F 00 00 00 41 41 41 FF 00 00"},
      {"269 x 41", repeat(0x41, 269), "00 0D 01 00 00 41 41 41 FF 00 FE"},
      {"270 x 41", repeat(0x41, 270), "00 0E 01 00 00 41 41 41 FF 00 FF 00"},
      {"270 x 61", repeat(0x61, 270), "00 0E 01 00 00 61 61 61 FF 00 FF 00"},
      {"528 x 61", repeat(0x61, 528), "00 10 02 00 00 61 61 61 FF 00 FF FF 03"},
      {"abab x 4", alternating(8), "00 08 00 00 00 61 62 61 0D 62"},
      {"abab x 8", alternating(16), "00 10 00 00 00 61 62 61 FD 62 00 00"},
      {"second lookup sees the first", concat({0x71}, repeat(0x78, 7)),
       "00 08 00 00 00 71 78 78 0D 78"},
      {"8 distinct, pair over the tail", series(0x61, 8),
       "00 08 00 00 00 61 62 63 00 64 65 66 67 68 00"},
      {"9 distinct", series(0x61, 9), "00 09 00 00 00 61 62 63 00 64 65 66 67 68 69"},
      {"13 bytes, worst case", concat({0x61, 0x62, 0x63, 0x61}, series(0x64, 9)),
       "00 0D 00 00 00 61 62 63 03 64 65 66 67 68 69 6A 6B 00 6C 00"},
      {"pair token ends on the tail", hex("61 61 61 61 62 62 62 62 62 61"),
       "00 0A 00 00 00 61 61 61 53 62 62 62 00 61 00"},
  };
  return cases;
}

TEST(PackedExamples, PackerWritesExactlyTheseBytes) {
  for (const pack_case& c : pack_cases()) {
    SCOPED_TRACE(c.name);
    // Both packers are held to the hand-made bytes, not merely to each other, so an error they
    // share still shows.
    EXPECT_EQ(to_hex(pack_fast(c.input)), to_hex(hex(c.packed)));
    EXPECT_EQ(to_hex(pack_plain(c.input)), to_hex(hex(c.packed)));
  }
}

TEST(PackedExamples, PackerExamplesRoundTrip) {
  for (const pack_case& c : pack_cases()) expect_round_trip(c.input, c.name);
}

TEST(PackedExamples, WorstCaseIsMetWhereTheBoundSaysSo) {
  // Distinct bytes give only pair tokens; 13 bytes with one early repeat add a
  // match token of run extra 0: both reach the worst case exactly.
  EXPECT_EQ(pack_fast(series(0x61, 8)).size(), worst_packed_size(8));
  // The match takes three flag bits and the five pairs the other five, so the eighth bit brings in
  // a second flag byte: 5 header bytes + 3 first bytes + 2 flag bytes + 9 literals + 1 tail byte =
  // 20.
  EXPECT_EQ(pack_fast(concat({0x61, 0x62, 0x63, 0x61}, series(0x64, 9))).size(), worst_packed_size(13));
  EXPECT_EQ(worst_packed_size(8), 15u);
  EXPECT_EQ(worst_packed_size(13), 20u);
  // 97 bytes remain after the first three; with the tail byte they are 49 pairs, whose 49 flag
  // bits need 7 flag bytes: 5 + 3 + 98 + 7 = 113.
  EXPECT_EQ(worst_packed_size(100), 113u);
}

// plain holds only the declared bytes, so produced can be larger: with declared size 0 the first
// three bytes are still written, giving an empty plain and produced 3.
struct unpack_case {
  const char* name;
  const char* stream;
  const char* plain;
  std::size_t produced;  // positions written, the tail byte's included
};

// Streams the packer makes and hand-made ones that cross the declared end:
// all of them decode, taken exactly to their last byte.
const std::vector<unpack_case>& unpack_cases() {
  // One text may have several valid streams. The two ten-byte rows differ at the tail: after flag
  // byte 00 comes the pair 61 00, while 02 ends with literal 61 and a match that supplies 61 as
  // the tail byte. Both produce 11.
  static const std::vector<unpack_case> cases = {
      {"unseen context predicts position 0", "00 05 00 00 00 41 42 43 01 44", "41 42 43 44 41", 5},
      {"a run does not change the table", "00 08 00 00 00 61 62 61 6F 00",
       "61 62 61 61 62 61 61 61", 8},
      {"declared size 0", "00 00 00 00 00 41 42 43 00", "", 3},
      {"declared size 1", "00 01 00 00 00 41 42 43 00", "41", 3},
      {"declared size 2", "00 02 00 00 00 41 42 43 00", "41 42", 3},
      {"declared size 3", "00 03 00 00 00 41 42 43 00", "41 42 43", 3},
      {"last pair token crosses the end", "00 04 00 00 00 41 42 43 00 44 45", "41 42 43 44", 5},
      {"literal-match over the tail, tail 61", "00 08 00 00 00 61 62 63 04 64 65 66 67 68",
       "61 62 63 64 65 66 67 68", 9},
      {"pair over the tail, tail 00", "00 08 00 00 00 61 62 63 00 64 65 66 67 68 00",
       "61 62 63 64 65 66 67 68", 9},
      {"ten bytes, tail 00", "00 0A 00 00 00 61 61 61 53 62 62 62 00 61 00",
       "61 61 61 61 62 62 62 62 62 61", 11},
      {"ten bytes, tail 61", "00 0A 00 00 00 61 61 61 53 62 62 62 02 61",
       "61 61 61 61 62 62 62 62 62 61", 11},
      {"run four behind", "00 10 00 00 00 61 62 61 FD 62 00 00",
       "61 62 61 62 61 62 61 62 61 62 61 62 61 62 61 62", 16},
  };
  return cases;
}

TEST(PackedExamples, StreamsDecodeToTheseBytes) {
  for (const unpack_case& c : unpack_cases()) {
    SCOPED_TRACE(c.name);
    const bytes stream = hex(c.stream);
    for (bool fast : {true, false}) {
      SCOPED_TRACE(fast ? "fast" : "plain");
      const unpacked u = unpack_with(fast, stream);
      ASSERT_EQ(u.st, status::ok);
      EXPECT_EQ(to_hex(u.data), to_hex(hex(c.plain)));
      // The count includes a closing flag byte that holds no token, like the 00 after 6F, which
      // the eighth bit brings in.
      EXPECT_EQ(u.consumed, stream.size());
      EXPECT_EQ(u.produced, c.produced);
    }
  }
}

TEST(PackedExamples, LongRunsDecode) {
  // The first stream is 3 first bytes, 1 matched byte and a run extra of 11 + 255 + 255 + 3 = 524,
  // together 528.
  for (const auto& [stream, n] : {std::pair{"00 10 02 00 00 61 61 61 FF 00 FF FF 03", 528},
                                  std::pair{"00 0E 01 00 00 61 61 61 FF 00 FF 00", 270},
                                  std::pair{"00 08 00 00 00 61 61 61 1F 00", 8}}) {
    SCOPED_TRACE(stream);
    const unpacked u = unpack_with(true, hex(stream));
    ASSERT_EQ(u.st, status::ok);
    EXPECT_TRUE(u.data == repeat(0x61, n));
    EXPECT_EQ(u.consumed, hex(stream).size());
  }
}

TEST(PackedExamples, AppendedBytesChangeNothing) {
  const bytes stream = hex("00 14 00 00 00 73 68 65 91 20 65 6C 6C CC 20 61 20 2D 6C 00");
  bytes longer = stream;
  for (std::uint8_t b : {0x00, 0xFF, 0x13, 0x37}) longer.push_back(b);
  const unpacked u = unpack_with(true, longer);
  ASSERT_EQ(u.st, status::ok);
  EXPECT_TRUE(u.data == text("she sells sea shells"));
  // Decoding stops at the declared size of 20, so the four extra bytes are not counted.
  EXPECT_EQ(u.consumed, stream.size());
}

TEST(PackedExamples, HeaderChecks) {
  std::uint32_t bufall = 0;
  for (std::size_t n = 0; n < min_packed_size; ++n) {
    const bytes b(n, 0);
    EXPECT_EQ(read_header(b.data(), b.size(), bufall), status::too_small) << n;
  }
  const bytes other_method = hex("01 08 00 00 00 61 61 61 1F 00");
  EXPECT_EQ(read_header(other_method.data(), other_method.size(), bufall), status::unknown_method);
  // The size field is little-endian: 78 56 34 12 is 0x12345678. The header is accepted although
  // the body is far too short for that size.
  const bytes sized = hex("00 78 56 34 12 00 00 00 00");
  ASSERT_EQ(read_header(sized.data(), sized.size(), bufall), status::ok);
  EXPECT_EQ(bufall, 0x12345678u);
}

TEST(PackedExamples, PackRefusesWhatTheFormatCannotHold) {
  std::vector<std::uint32_t> table(htable_entries);
  bytes out(64);
  const bytes seven(7, 0x61);
  EXPECT_EQ(pack(seven.data(), seven.size(), out.data(), out.size(), table.data()).st, status::too_small);
  const bytes eight(8, 0x61);
  // out really has 64 bytes; the capacity passed is 14, one below the worst case of 15, and is
  // refused although eight equal bytes pack into 10.
  EXPECT_EQ(pack(eight.data(), eight.size(), out.data(), worst_packed_size(8) - 1, table.data()).st,
            status::no_room);
  // The size test comes before any byte is read, so a huge size needs no buffer.
  EXPECT_EQ(pack(eight.data(), std::size_t{1} << 32, out.data(), out.size(), table.data()).st,
            status::too_large);
}

}  // namespace
}  // namespace zpk::test
