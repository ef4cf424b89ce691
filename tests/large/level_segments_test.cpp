// The searching packer on an input of several of its segments: the search
// works through a long input a segment at a time, each starting from the
// table that the stream so far leaves, so the stream is right only if every
// boundary is. Each stream must unpack to the input with every unpacker (the
// fast one, the plain one, the C interface), be smaller than level 0's (a
// segment that went wrong makes the final check refuse the search, and the
// level would give level 0's stream), and come out the same when packed again.
// Levels 1 (the shortest horizon), 4 (the first whose trials jump through
// lists of lookups) and 6 (the first with two sweeps per segment). Seconds
// per level: a large test.

#include "helpers.h"
#include "zpk.h"

namespace zpk::test {
namespace {

void expect_c_interface_unpacks_to(const bytes& packed, const bytes& in) {
  std::uint32_t declared = 0;
  ASSERT_EQ(zpk_read_header(packed.data(), packed.size(), &declared), ZPK_OK);
  bytes out(zpk_unpack_capacity(declared));
  std::vector<std::uint32_t> table(ZPK_TABLE_ENTRIES);
  ASSERT_EQ(zpk_unpack(packed.data(), packed.size(), out.data(), out.size(), table.data(), &declared), ZPK_OK);
  ASSERT_EQ(declared, in.size());
  out.resize(declared);
  EXPECT_TRUE(out == in) << "the C interface unpacks other data";
}

class LevelSegments : public ::testing::TestWithParam<int> {};

TEST_P(LevelSegments, StreamOfSeveralSegmentsUnpacksEverywhere) {
  const int level = GetParam();
  static const bytes in = several_segments_of_data(std::size_t{8} << 20);
  const bytes level0 = pack_fast(in);
  const bytes packed = pack_at_level(in, level);
  EXPECT_LT(packed.size(), level0.size()) << "the search gained nothing over " << in.size() << " bytes";
  expect_unpacks_to(packed, in);
  if (HasFatalFailure()) return;
  expect_c_interface_unpacks_to(packed, in);
  EXPECT_TRUE(pack_at_level(in, level) == packed) << "a second packing differs";
}

INSTANTIATE_TEST_SUITE_P(Levels, LevelSegments, ::testing::Values(1, 4, 6),
                         [](const ::testing::TestParamInfo<int>& i) { return "Level" + std::to_string(i.param); });

}  // namespace
}  // namespace zpk::test
