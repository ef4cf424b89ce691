// The command at the edges of the 32-bit sizes, with the real binary and real
// files. Both refusals must come without touching gigabytes of memory: the
// peak resident set of the run stays below a small bound although the sizes
// involved are 4 GiB and more (the files are sparse, so they cost no disk).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "command.h"

namespace zpk::large_test {
namespace {

// Far below the gigabytes a run would touch if it followed the declared or
// measured size, and well above what the command needs (a sanitizer build
// included) for the table, the buffers of a small file and its runtime.
constexpr long small_rss_kib = 64 * 1024;

// AddressSanitizer writes the shadow of every heap block it hands out, one
// byte per eight: for the 4 GiB output room, 512 MiB that the command itself
// never touches. A sanitizer build allows for that and no more.
#ifdef ZPK_SANITIZED
constexpr long shadow_of_room_kib = static_cast<long>(((std::uint64_t{1} << 32) + 65535) / 8 / 1024);
#else
constexpr long shadow_of_room_kib = 0;
#endif

void write_bytes(const fs::path& p, const std::vector<std::uint8_t>& b) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  ASSERT_TRUE(out.good()) << p;
}

struct declared_case {
  const char* name;
  std::vector<std::uint8_t> packed;
};

// A header that declares 4 GiB - 1 bytes, the three plain bytes 61 61 61, and
// a body. The command allocates the output room for the declared size, but
// only the pages the decoder writes are ever committed.
std::vector<std::uint8_t> declaring_max(const std::vector<std::uint8_t>& body) {
  const std::uint8_t head[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x61, 0x61, 0x61};
  std::vector<std::uint8_t> b(sizeof head + body.size());
  std::copy(std::begin(head), std::end(head), b.begin());
  std::copy(body.begin(), body.end(), b.begin() + sizeof head);
  return b;
}

// One match token whose length code brings `ext` extension bytes 255, then,
// when closed, the last extension byte 0: a run of 11 + 255 * ext bytes.
std::vector<std::uint8_t> long_run(std::size_t ext, bool closed) {
  std::vector<std::uint8_t> body(2 + ext + (closed ? 1 : 0), 0xFF);
  body[1] = 0x00;  // the flag byte loaded after the eighth bit
  if (closed) body.back() = 0x00;
  return declaring_max(body);
}

TEST(SizeLimits, DeclaredSizeOf4GiBMinus1WithATinyBodyIsRefusedAsDamaged) {
  const declared_case cases[] = {
      // The first token, a pair token, finds no plain byte.
      {"flag byte only", declaring_max({0x00})},
      // The stream ends inside a length code announcing a run of about 10 MB.
      {"open length code", long_run(40000, false)},
      // The run of about 10 MB is written, then the next token finds no byte.
      {"run then end", long_run(40000, true)},
  };
  for (const declared_case& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_dir dir;
    ASSERT_TRUE(dir.ok());
    write_bytes(dir / "in.zpk", c.packed);
    const test_support::outcome r = run_zpk(dir, {"d", "in.zpk", "out"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(ends_with(r.out, "\nInput file size: " + std::to_string(c.packed.size()) +
                                     "\nReading input file into buffer ...\nAnalysis..."
                                     "\nOriginal file size: 4294967295\nInitializing algorithm..."
                                     "\nDecompressing input file...\nERROR: Packed data is damaged!\n\n"))
        << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_LT(r.peak_rss_kib, small_rss_kib + shadow_of_room_kib);
    std::printf("%s: peak resident %ld KiB\n", c.name, r.peak_rss_kib);
    EXPECT_TRUE(fs::exists(dir / "out"));
    EXPECT_EQ(fs::file_size(dir / "out"), 0u);
  }
}

TEST(SizeLimits, InputOf4GiBOrMoreIsRefusedBeforeAllocation) {
  // 4 GiB and 4 GiB + 8 would be taken as 0 and 8 bytes by a 32-bit size, the
  // second one packed "successfully"; 5 GiB as 1 GiB.
  const std::uint64_t sizes[] = {std::uint64_t{1} << 32, (std::uint64_t{1} << 32) + 8,
                                 std::uint64_t{5} << 30};
  for (const std::uint64_t size : sizes) {
    SCOPED_TRACE(size);
    scratch_dir dir;
    ASSERT_TRUE(dir.ok());
    {
      std::ofstream make(dir / "big", std::ios::binary);
    }
    fs::resize_file(dir / "big", size);
    const test_support::outcome r = run_zpk(dir, {"e", "big", "out.zpk"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(ends_with(r.out, "Opening files...\nInput file size: " + std::to_string(size) +
                                     "\nWARNING! Input file too large for Korvanix\nZPK!"
                                     "\nERROR: Input file too large for the packed format!\n\n"))
        << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_LT(r.peak_rss_kib, small_rss_kib);
    std::printf("%llu bytes: peak resident %ld KiB\n", static_cast<unsigned long long>(size), r.peak_rss_kib);
    EXPECT_TRUE(fs::exists(dir / "out.zpk"));
    EXPECT_EQ(fs::file_size(dir / "out.zpk"), 0u);
  }
}

}  // namespace
}  // namespace zpk::large_test
