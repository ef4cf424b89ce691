// Unpacking in place: with the stream in the last bytes of a buffer of the
// declared size plus the library's margin, zpk_load_in_place unpacks it
// there; with one byte less it refuses, and it never gives wrong bytes. The
// margin of every stream the packer makes stays within
// inplace_margin_bound(packed size).

#include <cstdio>

#include "damage_cases.h"
#include "helpers.h"
#include "loader_variants.h"
#include "zpk.h"

namespace zpk::test {
namespace {

std::size_t margin_of(const bytes& stream) {
  const margin_result m = inplace_margin(stream.data(), stream.size());
  EXPECT_EQ(m.st, status::ok);
  // The C interface gives the same.
  std::size_t c_margin = 7;
  EXPECT_EQ(zpk_inplace_margin(stream.data(), stream.size(), nullptr, &c_margin), ZPK_OK);
  EXPECT_EQ(c_margin, m.margin);
  return m.margin;
}

// The stream unpacks in place with its margin, to data; one byte less is
// refused. Returns the margin.
std::size_t expect_in_place(const bytes& stream, const bytes& data, const std::string& what) {
  SCOPED_TRACE(what);
  const std::size_t margin = margin_of(stream);
  EXPECT_LE(margin, inplace_margin_bound(stream.size())) << "packed size " << stream.size();
  for (const loader& l : loaders) {
    if (data.size() > l.max_declared()) continue;
    const loaded r = load_in_place_with(l, stream, data.size() + margin);
    EXPECT_EQ(r.rc, load_ok) << l.name;
    EXPECT_TRUE(r.data == data) << l.name;
    if (margin > 0) {
      EXPECT_NE(load_in_place_with(l, stream, data.size() + margin - 1).rc, load_ok) << l.name;
    }
  }
  return margin;
}

// Buffer sizes around the margin, around the stream's own size and the
// declared size, and a spread between: each unpacks exactly when it is at
// least the declared size plus the margin, to the library's bytes.
void expect_exact_margin(const bytes& stream, const std::string& what) {
  SCOPED_TRACE(what);
  const unpacked lib = unpack_with(true, stream);
  const margin_result m = inplace_margin(stream.data(), stream.size());
  ASSERT_EQ(m.st, lib.st);
  std::uint32_t declared = 0;
  if (read_header(stream.data(), stream.size(), declared) != status::ok) return;
  const std::size_t need = declared + m.margin;
  std::vector<std::size_t> sizes;
  for (const std::size_t around : {need, stream.size(), std::size_t{declared}})
    for (std::size_t d = 0; d < 6; ++d)
      if (around + d >= 3) sizes.push_back(around + d - 3);
  for (std::size_t i = 1; i < 16; ++i) sizes.push_back(need * i / 16);
  for (const std::size_t size : sizes) {
    const loaded r = load_in_place_with(loaders[0], stream, size);
    if (lib.st != status::ok) {
      ASSERT_NE(r.rc, load_ok) << "size " << size;
      continue;
    }
    ASSERT_EQ(r.rc == load_ok, size >= need) << "size " << size << ", margin " << m.margin;
    if (r.rc == load_ok) {
      ASSERT_TRUE(r.data == lib.data) << "size " << size;
    }
  }
}

TEST(InPlace, EveryCorpusFileAtLevels0And9) {
  const auto samples = corpus_samples();
  if (samples.empty()) GTEST_SKIP() << "no sample files at " << corpus_dir() << " (they sit beside the project in CI)";
  for (const auto& [name, data] : samples) {
    for (int level : {0, max_level}) {
      const bytes stream = pack_at_level(data, level);
      const std::size_t margin = expect_in_place(stream, data, name);
      std::printf("margin %-16s level %d: %7zu bytes (packed %7zu, bound %7llu)\n", name.c_str(), level, margin,
                  stream.size(), static_cast<unsigned long long>(inplace_margin_bound(stream.size())));
      if (HasFailure()) return;
    }
  }
}

TEST(InPlace, RandomAndMixedDataWithinTheBound) {
  // Random data packs to pair tokens almost only, the case the bound is
  // made for; mixed data has every token kind.
  std::mt19937 rng(3);
  for (std::size_t size : {8u, 9u, 16u, 17u, 1000u, 65536u, 1000000u}) {
    bytes noise(size);
    for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
    for (int level : {0, max_level}) {
      if (size > 100000 && level != 0) continue;  // the search on a megabyte of noise gains nothing
      const bytes stream = pack_at_level(noise, level);
      const std::size_t margin = expect_in_place(stream, noise, "random " + std::to_string(size));
      std::printf("margin random %7zu level %d: %6zu bytes (packed %7zu, bound %6llu)\n", size, level, margin,
                  stream.size(), static_cast<unsigned long long>(inplace_margin_bound(stream.size())));
    }
  }
  for (std::size_t size : {4096u, 300000u}) {
    const bytes mixed = several_segments_of_data(size);
    for (int level : {0, max_level}) {
      const bytes stream = pack_at_level(mixed, level);
      expect_in_place(stream, mixed, "mixed " + std::to_string(size));
    }
  }
}

TEST(InPlace, TheBoundIsReachedByTheWorstSmallInput) {
  // Eight bytes that no prediction holds: four pair tokens, the last one
  // past the end, 15 packed bytes; the stream itself needs 7 bytes past the
  // data, the bound of 15 packed bytes.
  const bytes data = text("abcdefgh");
  const bytes stream = pack_fast(data);
  ASSERT_EQ(stream.size(), 15u);
  EXPECT_EQ(expect_in_place(stream, data, "abcdefgh"), 7u);
  EXPECT_EQ(inplace_margin_bound(15), 7u);
}

TEST(InPlace, ExactlyFromTheMarginOn) {
  // Buffer sizes around the margin, on streams the packer made and on
  // damaged ones (which the library's margin call refuses as unpack does).
  std::mt19937 rng(23);
  bytes noise(3000);
  for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
  expect_exact_margin(pack_fast(noise), "noise");
  expect_exact_margin(pack_fast(several_segments_of_data(5000)), "mixed");
  for (const char* s : {"00 08 00 00 00 61 62 63 00 64 65 66 67 68 00", "00 02 00 00 00 41 42 43 00",
                        "00 04 00 00 00 41 42 43 00 44 45 46 47 48"}) {
    expect_exact_margin(hex(s), s);
  }
  std::mt19937 damage(31);
  for (const bytes& stream : sample_streams()) {
    for (int trial = 0; trial < 300; ++trial) {
      expect_exact_margin(randomly_changed(stream, damage), "trial " + std::to_string(trial));
      if (HasFatalFailure()) return;
    }
  }
}

TEST(InPlace, RefusalsOfTheMarginCall) {
  std::size_t margin = 9;
  EXPECT_EQ(zpk_inplace_margin(hex("00 08 00 00 00 61 61 61").data(), 8, nullptr, &margin), ZPK_TOO_SMALL);
  EXPECT_EQ(margin, 0u);
  const bytes other = hex("01 08 00 00 00 61 61 61 1F 00");
  EXPECT_EQ(zpk_inplace_margin(other.data(), other.size(), nullptr, &margin), ZPK_UNKNOWN_METHOD);
  const bytes cut = hex("00 08 00 00 00 61 61 61 1F");  // the flag byte after the eighth bit is missing
  EXPECT_EQ(zpk_inplace_margin(cut.data(), cut.size(), nullptr, &margin), ZPK_DAMAGED);
  EXPECT_EQ(inplace_margin(long_run_stream(4, 256, 0xF6).data(), long_run_stream(4, 256, 0xF6).size()).st,
            status::damaged);
  // A stream longer than its buffer is refused, as is a buffer below the
  // declared size.
  const bytes eight = hex("00 08 00 00 00 61 61 61 1F 00");
  EXPECT_EQ(load_in_place_with(loaders[0], eight, 9).rc, load_no_room);
  EXPECT_EQ(load_in_place_with(loaders[0], eight, 10).rc, load_ok);
}

}  // namespace
}  // namespace zpk::test
