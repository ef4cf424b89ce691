// Files far beyond what the other tests use, through the real command: they
// take seconds to minutes and gigabytes of memory and disk, so they are
// registered only with -DZPK_LARGE_TESTS=ON (CTest label "large").
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "command.h"

namespace zpk::large_test {
namespace {

struct xorshift {
  std::uint64_t s;
  std::uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
};

// Fills one block with data of a kind chosen by the generator, so that the
// file mixes text-like data, noise that does not pack, long runs, short
// periods and copies of earlier blocks (stale and fresh table entries alike).
void fill_block(std::vector<std::uint8_t>& block, std::vector<std::uint8_t>& earlier, xorshift& g) {
  static const char* const words[] = {"the ", "kernel ", "image ", "packed ", "into ", "a ",
                                      "smaller ", "file; ", "unpacked ", "back\n", "0x7f ", "ELF "};
  const std::size_t n = block.size();
  switch (g.next() % 5) {
    case 0: {
      std::size_t i = 0;
      while (i < n) {
        const char* w = words[g.next() % (sizeof words / sizeof words[0])];
        for (const char* c = w; *c != '\0' && i < n; ++c) block[i++] = static_cast<std::uint8_t>(*c);
      }
      break;
    }
    case 1:
      for (std::size_t i = 0; i < n; i += 8) {
        const std::uint64_t v = g.next();
        std::memcpy(block.data() + i, &v, std::min<std::size_t>(8, n - i));
      }
      break;
    case 2:
      std::memset(block.data(), static_cast<int>(g.next() & 0xFF), n);
      break;
    case 3: {
      const std::size_t period = 2 + g.next() % 300;
      for (std::size_t i = 0; i < n; ++i) block[i] = static_cast<std::uint8_t>((i % period) * 7);
      break;
    }
    default:
      block = earlier;
      break;
  }
  if (g.next() % 4 == 0) earlier = block;
}

// MemAvailable of /proc/meminfo, in bytes; 0 when it cannot be read.
std::uint64_t available_memory() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  std::uint64_t kib = 0;
  std::string unit;
  while (in >> key >> kib >> unit) {
    if (key == "MemAvailable:") return kib * 1024;
  }
  return 0;
}

// Skips the test, saying why, when the machine lacks the memory or the disk
// it needs; a run that died from lack of either would prove nothing.
#define REQUIRE_RESOURCES(dir, memory, disk)                                                       \
  do {                                                                                             \
    const std::uint64_t have_memory = available_memory();                                          \
    const std::uint64_t have_disk = fs::space((dir).path()).available;                             \
    if (have_memory < (memory) || have_disk < (disk))                                              \
      GTEST_SKIP() << "needs " << ((memory) >> 20) << " MiB of free memory and " << ((disk) >> 20) \
                   << " MiB of disk in " << (dir).path() << "; has " << (have_memory >> 20)        \
                   << " MiB and " << (have_disk >> 20) << " MiB"                                   \
                   << (have_memory == 0 ? " (no /proc/meminfo to read the free memory from)" : ""); \
  } while (0)

// Compares two files in blocks; returns the first differing offset, or -1.
long long first_difference(const fs::path& a, const fs::path& b) {
  std::FILE* fa = std::fopen(a.c_str(), "rb");
  std::FILE* fb = std::fopen(b.c_str(), "rb");
  if (fa == nullptr || fb == nullptr) {
    if (fa != nullptr) std::fclose(fa);
    if (fb != nullptr) std::fclose(fb);
    return 0;
  }
  std::vector<std::uint8_t> ba(1 << 20), bb(1 << 20);
  long long offset = 0;
  long long result = -1;
  for (;;) {
    const std::size_t na = std::fread(ba.data(), 1, ba.size(), fa);
    const std::size_t nb = std::fread(bb.data(), 1, bb.size(), fb);
    const std::size_t n = std::min(na, nb);
    if (std::memcmp(ba.data(), bb.data(), n) != 0) {
      std::size_t i = 0;
      while (ba[i] == bb[i]) ++i;
      result = offset + static_cast<long long>(i);
      break;
    }
    if (na != nb) {
      result = offset + static_cast<long long>(n);
      break;
    }
    if (na == 0) break;
    offset += static_cast<long long>(n);
  }
  std::fclose(fa);
  std::fclose(fb);
  return result;
}

// Packs `input` and unpacks the result through the command, checks both
// transcripts' last lines and compares the unpacked file with the input.
void round_trip(const scratch_dir& dir, const fs::path& input, std::uint64_t size) {
  const test_support::outcome e = run_zpk(dir, {"e", input.filename().string(), "packed.zpk"});
  ASSERT_EQ(e.status, 0) << e.out;
  std::smatch m;
  const std::string done = "\nDone: " + std::to_string(size) + " => ([0-9]+) \\(";
  ASSERT_TRUE(std::regex_search(e.out, m, std::regex(done))) << e.out;
  const std::uint64_t packed = std::stoull(m[1]);
  EXPECT_EQ(fs::file_size(dir / "packed.zpk"), packed);
  std::printf("packed %llu bytes into %llu, peak resident %ld MiB\n", static_cast<unsigned long long>(size),
              static_cast<unsigned long long>(packed), e.peak_rss_kib / 1024);

  const test_support::outcome d = run_zpk(dir, {"d", "packed.zpk", "unpacked"});
  ASSERT_EQ(d.status, 0) << d.out;
  EXPECT_TRUE(ends_with(d.out, "\nDone: " + std::to_string(packed) + " => " + std::to_string(size) + "\n\n"))
      << d.out;
  std::printf("unpacked, peak resident %ld MiB\n", d.peak_rss_kib / 1024);
  ASSERT_EQ(fs::file_size(dir / "unpacked"), size);
  EXPECT_EQ(first_difference(input, dir / "unpacked"), -1);
}

TEST(LargeFile, MixedFileOf1_5GiBRoundTrips) {
  constexpr std::uint64_t size = std::uint64_t{3} << 29;  // 1.5 GiB
  scratch_dir dir;
  ASSERT_TRUE(dir.ok());
  // The command holds the input and the packed data at once; on disk the
  // input, the packed file and the unpacked copy.
  REQUIRE_RESOURCES(dir, std::uint64_t{4} << 30, std::uint64_t{5} << 30);
  {
    std::FILE* f = std::fopen((dir / "mixed").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    xorshift g{0x2545F4914F6CDD1Du};
    std::vector<std::uint8_t> block(1 << 20), earlier(1 << 20, 0x41);
    for (std::uint64_t written = 0; written < size; written += block.size()) {
      // Block lengths vary so that the kinds change at odd positions.
      block.resize(std::min<std::uint64_t>(size - written, (1 << 19) + g.next() % (1 << 20)));
      earlier.resize(block.size(), 0x41);
      fill_block(block, earlier, g);
      ASSERT_EQ(std::fwrite(block.data(), 1, block.size(), f), block.size());
    }
    ASSERT_EQ(std::fclose(f), 0);
  }
  ASSERT_EQ(fs::file_size(dir / "mixed"), size);
  round_trip(dir, dir / "mixed", size);
}

// The largest input the format can describe, 4 GiB - 1 bytes: positions,
// table entries and capacities reach the top of the 32-bit range. The file is
// sparse, with data written into it at the start, just below 2 GiB and near
// its end, so that runs near the end copy from positions above 2^31.
TEST(LargeFile, LargestDescribableInputRoundTrips) {
  constexpr std::uint64_t size = (std::uint64_t{1} << 32) - 1;
  scratch_dir dir;
  ASSERT_TRUE(dir.ok());
  // 4 GiB of input in memory when packing, of output when unpacking; the
  // input is sparse on disk, the unpacked copy is not.
  REQUIRE_RESOURCES(dir, std::uint64_t{6} << 30, std::uint64_t{5} << 30);
  {
    std::FILE* f = std::fopen((dir / "largest").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    xorshift g{0x9E3779B97F4A7C15u};
    std::vector<std::uint8_t> block(1 << 20), earlier(1 << 20, 0x41);
    const std::uint64_t at[] = {0, (std::uint64_t{1} << 31) - 12345, size - (std::uint64_t{3} << 20) - 777};
    for (const std::uint64_t offset : at) {
      ASSERT_EQ(fseeko(f, static_cast<off_t>(offset), SEEK_SET), 0);
      for (int i = 0; i < 2; ++i) {
        fill_block(block, earlier, g);
        ASSERT_EQ(std::fwrite(block.data(), 1, block.size(), f), block.size());
      }
    }
    ASSERT_EQ(std::fclose(f), 0);
    ASSERT_EQ(truncate((dir / "largest").c_str(), static_cast<off_t>(size)), 0);
  }
  round_trip(dir, dir / "largest", size);
}

}  // namespace
}  // namespace zpk::large_test
