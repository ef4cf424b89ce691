// The command's buffers, taken as the command takes them: the three blocks of
// a run must be usable over their whole length and apart from one another;
// with mappings, sizes that cannot be had must be refused rather than cut, and
// the blocks of a small run must share one mapping, the point of carving them.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "buffers.h"
#include "codec.h"

namespace zpk::cli {
namespace {

constexpr std::uint64_t table_bytes = zpk::htable_entries * sizeof(std::uint32_t);

struct block {
  std::uint8_t* p;
  std::uint64_t n;
};

// Fills every block with its own byte, then checks each still holds it: two
// blocks that overlapped would show the later one's byte in the earlier.
void expect_usable_and_apart(const std::vector<block>& blocks) {
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    ASSERT_NE(blocks[i].p, nullptr) << "block " << i;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(blocks[i].p) % alignof(std::max_align_t), 0u)
        << "block " << i;
    std::memset(blocks[i].p, static_cast<int>(0xA0 + i), blocks[i].n);
  }
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const std::uint8_t want = static_cast<std::uint8_t>(0xA0 + i);
    EXPECT_EQ(blocks[i].p[0], want) << "block " << i;
    EXPECT_EQ(blocks[i].p[blocks[i].n - 1], want) << "block " << i;
  }
}

// The sizes of real runs: a packing of 100 bytes and of 3 MB (inb, otb,
// htable), an unpacking with the table reserved beside the packed data.
TEST(Buffers, BlocksOfARunAreUsableAndApart) {
  for (const std::uint64_t raw : {std::uint64_t{100}, std::uint64_t{3000000}}) {
    SCOPED_TRACE(raw);
    buffers b;
    const std::uint64_t sizes[] = {raw + 1, zpk::pack_capacity(raw), table_bytes};
    std::vector<block> blocks;
    for (const std::uint64_t n : sizes) blocks.push_back({static_cast<std::uint8_t*>(allocate(b, n)), n});
    expect_usable_and_apart(blocks);
    release(b, {blocks[0].p, blocks[1].p, blocks[2].p});
  }
  buffers b;
  reserve(b, {5000, table_bytes});
  std::vector<block> blocks;
  for (const std::uint64_t n : {std::uint64_t{5000}, table_bytes, std::uint64_t{20000} + 65536})
    blocks.push_back({static_cast<std::uint8_t*>(allocate(b, n)), n});
  expect_usable_and_apart(blocks);
  release(b, {blocks[0].p, blocks[2].p, blocks[1].p});
}

#ifdef ZPK_MAPPED_BUFFERS
// A small run's three blocks lie in one mapping, each on a cache line and
// side by side, and read as zeros: the one page fault a small run pays for.
TEST(Buffers, SmallRunSharesOneMapping) {
  buffers b;
  auto* inb = static_cast<std::uint8_t*>(allocate(b, 101));
  auto* otb = static_cast<std::uint8_t*>(allocate(b, zpk::pack_capacity(100)));
  auto* htable = static_cast<std::uint8_t*>(allocate(b, table_bytes));
  ASSERT_NE(htable, nullptr);
  EXPECT_EQ(b.map_count, 1u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(inb) % (std::uintptr_t{2} << 20), 0u)
      << "the mapping starts on a 2 MiB boundary where the address space allows";
  EXPECT_EQ(otb, inb + 128);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(htable) % 64, 0u);
  EXPECT_EQ(htable[0], 0);
  EXPECT_EQ(htable[table_bytes - 1], 0);
  release(b, {inb, otb, htable});
  EXPECT_EQ(b.map_count, 0u);
}

// Sizes whose rounding up to whole pages would wrap around are refused, not
// handed out as a few bytes; a refusal leaves the pool usable. (On the heap
// such sizes are malloc's to refuse.)
TEST(Buffers, SizesBeyondTheAddressSpaceAreRefused) {
  buffers b;
  for (const std::uint64_t n : {UINT64_MAX, UINT64_MAX - 4096, std::uint64_t{SIZE_MAX} - 63})
    EXPECT_EQ(allocate(b, n), nullptr) << n;
  EXPECT_EQ(b.map_count, 0u);
  auto* p = static_cast<std::uint8_t*>(allocate(b, 100));
  ASSERT_NE(p, nullptr);
  p[99] = 1;
  release(b, {p});
}

// A large block's last 2 MiB stretch is mapped whole when the block uses at
// least half of it, so that it can come in as one huge page; a lightly used
// one is mapped to the page, so that the block holds no memory it leaves
// untouched.
TEST(Buffers, LastStretchMappedWholeOnlyWhenMostlyUsed) {
  constexpr std::uint64_t mib = std::uint64_t{1} << 20;
  const struct {
    std::uint64_t n;
    std::uint64_t mapped;
  } cases[] = {
      {4 * mib + mib + mib / 2, 6 * mib},      // last stretch three quarters used
      {4 * mib + mib, 6 * mib},                // exactly half
      {4 * mib + mib / 4, 4 * mib + mib / 4},  // a quarter: to the page
      {4 * mib + 100, 4 * mib + 4096},
      {4 * mib, 4 * mib},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    buffers b;
    auto* p = static_cast<std::uint8_t*>(allocate(b, c.n));
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(b.map_count, 1u);
    EXPECT_EQ(b.maps[0].size, c.mapped);
    p[c.n - 1] = 1;
    release(b, {p});
  }
}

// A block is carved from the rest of the last mapping when it fits there,
// exactly filling it included, and beside the block before it; one larger by
// a cache line gets a mapping of its own. The rest is that of a small first
// block (in a mapping of one huge page) and of a large one (mapped to the
// page).
TEST(Buffers, BlockAtTheRestsSizeFillsIt) {
  constexpr std::uint64_t mib = std::uint64_t{1} << 20;
  const struct {
    std::uint64_t first;
    std::int64_t beyond_rest;
    std::size_t mappings;
  } cases[] = {
      {100, -64, 1},
      {100, 0, 1},
      {100, 64, 2},
      {4 * mib + 100, -64, 1},
      {4 * mib + 100, 0, 1},
      {4 * mib + 100, 64, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + " then the rest " + std::to_string(c.beyond_rest));
    buffers b;
    auto* first = static_cast<std::uint8_t*>(allocate(b, c.first));
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(b.map_count, 1u);
    const std::uint64_t first_padded = (c.first + 63) / 64 * 64;
    const std::uint64_t rest = b.maps[0].size - first_padded;
    ASSERT_GT(rest, 64u);
    const std::uint64_t n = rest + static_cast<std::uint64_t>(c.beyond_rest);
    auto* second = static_cast<std::uint8_t*>(allocate(b, n));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(b.map_count, c.mappings);
    if (c.mappings == 1) {
      EXPECT_EQ(second, first + first_padded) << "not beside the first block";
    }
    expect_usable_and_apart({{first, c.first}, {second, n}});
    release(b, {first, second});
  }
}

// Unpacking reserves one piece for the packed data and the table, so that a
// packed file of several MiB does not put the table in a mapping of its own.
TEST(Buffers, ReserveKeepsTheTableBesideALargeBlock) {
  buffers b;
  const std::uint64_t raw = 5u << 20;
  reserve(b, {raw, table_bytes});
  auto* inb = static_cast<std::uint8_t*>(allocate(b, raw));
  auto* htable = static_cast<std::uint8_t*>(allocate(b, table_bytes));
  ASSERT_NE(htable, nullptr);
  EXPECT_EQ(b.map_count, 1u);
  EXPECT_EQ(htable, inb + raw);
  release(b, {inb, htable});
}

// Each block starts on a cache line, so reserve must count every block's
// padding to 64 bytes: sizes that are not multiples of 64 whose sum ends
// exactly on, or just under, a page boundary (beyond 2 MiB, where a mapping
// is cut to the page) leave no room for a padding that was not counted, and
// the last block would go to a second mapping.
TEST(Buffers, ReserveCountsEachBlocksPadding) {
  constexpr std::uint64_t mib = std::uint64_t{1} << 20;
  const std::vector<std::vector<std::uint64_t>> cases = {
      {4 * mib + 1, 4095},                         // 63 + 1 bytes of padding, the sum on the boundary
      {4 * mib + 1, 4094},                         // one byte under it
      {2 * mib + 3 * 4096 + 7, 2 * 4096 - 7},      // 57 + 7
      {4 * mib + 63, 1, 4096 - 64},                // 1 + 63 + 0, three blocks
      {2 * mib + 10, table_bytes, 4096 - 11},      // the table between, 54 + 0 + 11, one under
      {6 * mib - table_bytes + 30, table_bytes, 4096 - 32},  // 34 + 0 + 32, two under
  };
  for (const auto& sizes : cases) {
    std::string what;
    for (const std::uint64_t n : sizes) what += std::to_string(n) + " ";
    SCOPED_TRACE(what);
    buffers b;
    if (sizes.size() == 2)
      reserve(b, {sizes[0], sizes[1]});
    else
      reserve(b, {sizes[0], sizes[1], sizes[2]});
    std::vector<block> blocks;
    for (const std::uint64_t n : sizes) blocks.push_back({static_cast<std::uint8_t*>(allocate(b, n)), n});
    EXPECT_EQ(b.map_count, 1u) << "the blocks did not fit the reserved piece";
    for (std::size_t i = 1; i < blocks.size(); ++i)
      EXPECT_EQ(blocks[i].p, blocks[i - 1].p + (blocks[i - 1].n + 63) / 64 * 64) << "block " << i;
    expect_usable_and_apart(blocks);
    release(b, {});
  }
}
#endif

}  // namespace
}  // namespace zpk::cli
