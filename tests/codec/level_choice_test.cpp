// What pack_level returns besides a stream that restores its input: the
// searched stream only when it is smaller than level 0's, else level 0's
// bytes exactly; and a stream that depends on the input's bytes alone, not on
// the byte that happens to lie after the input's end.

#include "helpers.h"

namespace zpk::test {
namespace {

// Small inputs of few letters, where the search often ties with the standard
// parse (another parse of the same size), and where the last token most
// often covers the tail position one past the input.
std::vector<bytes> small_inputs() {
  std::vector<bytes> inputs;
  std::mt19937 rng(23);
  for (std::size_t n = min_plain_size; n <= 40; ++n) {
    for (const unsigned alphabet : {2u, 3u, 4u, 6u}) {
      for (int k = 0; k < 5; ++k) {
        bytes b(n);
        for (auto& v : b) v = static_cast<std::uint8_t>('a' + rng() % alphabet);
        inputs.push_back(std::move(b));
      }
    }
  }
  return inputs;
}

// Packs in[0, n) from a buffer holding one byte more, `after`, at in[n].
bytes pack_followed_by(bytes in, std::uint8_t after, int level) {
  const std::size_t n = in.size();
  in.push_back(after);
  bytes out(worst_packed_size(n));
  std::vector<std::uint32_t> table(htable_entries, 0xA5A5A5A5u);
  const pack_result r = pack_level(in.data(), n, out.data(), out.size(), table.data(), level);
  EXPECT_EQ(r.st, status::ok);
  out.resize(r.st == status::ok ? r.packed_size : 0);
  return out;
}

// A searched stream that is only as small as level 0's gains the user
// nothing and would make the level's output differ from the standard
// packer's for no reason: ties must give level 0's bytes.
TEST(LevelChoice, StreamNotSmallerThanLevel0IsLevel0) {
  std::size_t ties = 0, smaller = 0, wrong = 0;
  for (const bytes& in : small_inputs()) {
    const bytes level0 = pack_fast(in);
    for (int level = 1; level <= max_level; ++level) {
      const bytes packed = pack_at_level(in, level);
      if (packed.size() < level0.size()) {
        ++smaller;
        continue;
      }
      ++ties;
      if (packed != level0 && ++wrong <= 5)
        ADD_FAILURE() << "level " << level << " on " << to_hex(in) << ": " << to_hex(packed)
                      << " in place of level 0's " << to_hex(level0);
    }
  }
  EXPECT_EQ(wrong, 0u) << "of " << ties << " streams not smaller than level 0's";
  // Both outcomes are common among these inputs, or the test shows nothing.
  EXPECT_GT(ties, 1000u);
  EXPECT_GT(smaller, 100u);
}

// The unpacker never reads the byte after the input's end; neither may the
// packer. Packing from a buffer whose next byte is not 0 must give the same
// stream as from one whose next byte is 0, at every level.
TEST(LevelChoice, ByteAfterTheInputDoesNotMatter) {
  std::size_t i = 0, wrong = 0;
  for (const bytes& in : small_inputs()) {
    // A letter of the input (which a run could take in) or a byte of none.
    const std::uint8_t after = ++i % 2 == 0 ? in[0] : 0xFF;
    for (int level = 0; level <= max_level; ++level) {
      const bytes zero = pack_followed_by(in, 0x00, level);
      const bytes other = pack_followed_by(in, after, level);
      if (other != zero && ++wrong <= 5)
        ADD_FAILURE() << "level " << level << " on " << to_hex(in) << ": followed by 0 " << to_hex(zero)
                      << ", followed by " << int{after} << " " << to_hex(other);
    }
  }
  EXPECT_EQ(wrong, 0u) << "streams of " << small_inputs().size() << " inputs at every level";
}

}  // namespace
}  // namespace zpk::test
