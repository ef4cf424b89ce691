// Round trips over generated and real data. Each input also checks that the
// fast packer writes the same bytes as the plain one, and that both unpackers
// agree.

#include "helpers.h"

namespace zpk::test {
namespace {

bytes random_bytes(std::size_t n, unsigned alphabet, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<unsigned> pick(0, alphabet - 1);
  bytes b(n);
  for (auto& v : b) v = static_cast<std::uint8_t>(pick(rng));
  return b;
}

bytes periodic(std::size_t n, std::size_t period) {
  bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>('A' + i % period);
  return b;
}

// Words from a small vocabulary with some noise: the kind of data where runs
// are short and the table keeps changing.
bytes text_like(std::size_t n, std::uint32_t seed) {
  static const char* words[] = {"the ", "kernel ", "packs ", "a ", "file ", "into ", "smaller ",
                                "bytes ", "and ", "back\n", "mov eax, ", "ebx\n", "0x1F ", ";\n"};
  std::mt19937 rng(seed);
  bytes b;
  while (b.size() < n) {
    const char* w = words[rng() % std::size(words)];
    b.insert(b.end(), w, w + std::strlen(w));
    if (rng() % 17 == 0) b.push_back(static_cast<std::uint8_t>(rng()));
  }
  b.resize(n);
  return b;
}

// Random blocks and copies of earlier stretches at every distance from 1 to
// 40 and some far ones, so runs overlap their source in every way.
bytes with_copies(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  bytes b = random_bytes(16, 256, seed);
  while (b.size() < n) {
    const unsigned kind = rng() % 4;
    if (kind == 0) {
      for (unsigned i = rng() % 24; i > 0; --i) b.push_back(static_cast<std::uint8_t>(rng()));
    } else {
      const std::size_t distance = 1 + rng() % (kind == 1 ? std::min<std::size_t>(40, b.size()) : b.size());
      const std::size_t len = rng() % (kind == 3 ? 2000 : 60);
      for (std::size_t i = 0; i < len; ++i) {
        const std::uint8_t v = b[b.size() - distance];  // taken before push_back may move the bytes
        b.push_back(v);
      }
    }
  }
  b.resize(n);
  return b;
}

TEST(RoundTrip, EverySmallSizeAndShape) {
  for (std::size_t n = 8; n <= 300; ++n) {
    expect_round_trip(random_bytes(n, 256, static_cast<std::uint32_t>(n)), "random");
    expect_round_trip(random_bytes(n, 2, static_cast<std::uint32_t>(n)), "two symbols");
    expect_round_trip(repeat(static_cast<std::uint8_t>(n), n), "one byte");
    expect_round_trip(periodic(n, 1 + n % 7), "periodic");
    expect_round_trip(with_copies(n, static_cast<std::uint32_t>(n)), "copies");
    if (HasFatalFailure()) return;
  }
}

TEST(RoundTrip, GridOfPatternAndRunLengths) {
  // A pattern of length p repeated for r bytes, between random stretches:
  // runs of every length class, at every distance behind.
  for (std::size_t p = 1; p <= 20; ++p) {
    for (std::size_t r : {1u, 2u, 3u, 4u, 10u, 11u, 12u, 265u, 266u, 267u, 521u, 5000u}) {
      bytes b = random_bytes(11, 256, static_cast<std::uint32_t>(p * 1000 + r));
      const bytes pat = random_bytes(p, 256, static_cast<std::uint32_t>(p));
      for (std::size_t i = 0; i < r; ++i) b.push_back(pat[i % p]);
      const bytes tail = random_bytes(9, 256, static_cast<std::uint32_t>(r));
      b.insert(b.end(), tail.begin(), tail.end());
      expect_round_trip(b, "pattern " + std::to_string(p) + " run " + std::to_string(r));
      if (HasFatalFailure()) return;
    }
  }
}

TEST(RoundTrip, OneByteRunFromPositionZero) {
  // A fresh context predicts position 0, which has no byte before it: after a
  // one-byte run from there the unpacker must take the next context from the
  // output, not from the source. The context ("b x", "c x") comes back later
  // behind literals and must find the position it was entered with.
  for (const char* s : {"xabxqkbzkbxq and the rest of the line goes on.",     // match
                        "xabcxqkczkcxq and the rest of the line goes on."}) {  // literal-match
    const std::string t = s;
    expect_round_trip(bytes(t.begin(), t.end()), t.substr(0, 13));
    if (HasFatalFailure()) return;
  }
}

TEST(RoundTrip, LargerInputs) {
  expect_round_trip(random_bytes(1 << 20, 256, 1), "random 1 MiB");
  expect_round_trip(random_bytes(3 << 20, 4, 2), "four symbols 3 MiB");
  expect_round_trip(text_like(2 << 20, 3), "text-like 2 MiB");
  expect_round_trip(with_copies(3 << 20, 4), "copies 3 MiB");
  expect_round_trip(repeat(0, 3 << 20), "zeros 3 MiB");
  expect_round_trip(periodic((1 << 20) + 3, 3), "period 3");
}

TEST(RoundTrip, WorstCaseBoundIsReachedAndNeverPassed) {
  // Distinct bytes make only pair tokens, the last one over the tail byte; an
  // odd size gets one match token of run extra 0 first.
  for (std::size_t n = 8; n <= 59; ++n) {
    bytes b;
    if (n % 2 == 0) {
      for (std::size_t i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(0x61 + i));
    } else {
      b = {0x61, 0x62, 0x63, 0x61};
      for (std::size_t i = 0; b.size() < n; ++i) b.push_back(static_cast<std::uint8_t>(0x64 + i));
    }
    EXPECT_EQ(pack_fast(b).size(), worst_packed_size(n)) << n;
    expect_round_trip(b, "worst case");
  }
}

TEST(RoundTrip, CapacityCoversTheWorstCase) {
  // The base capacity raw + raw/8 + 4 falls short of the worst case for these
  // sizes only; the capacity must be raised there and nowhere else.
  const std::set<std::uint64_t> short_sizes = {8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                               22, 23, 24, 26, 28, 29, 30, 31, 34, 36, 38};
  for (std::uint64_t raw = 8; raw < 100000; ++raw) {
    const std::uint64_t base = raw + raw / 8 + 4;
    ASSERT_EQ(worst_packed_size(raw) > base, short_sizes.count(raw) == 1) << raw;
    ASSERT_EQ(pack_capacity(raw), std::max(base, worst_packed_size(raw))) << raw;
  }
}

TEST(RoundTrip, EveryCorpusFile) {
  if (!std::filesystem::is_directory(corpus_dir()))
    GTEST_SKIP() << "no sample files at " << corpus_dir() << " (they sit beside the project in CI)";
  std::size_t files = 0;
  for (const auto& path : corpus_files()) {
    const bytes data = read_file(path);
    if (data.size() < min_plain_size) continue;
    expect_round_trip(data, path.filename().string());
    ++files;
  }
  EXPECT_GT(files, 0u) << "the sample folder holds no file to pack";
}

TEST(RoundTrip, TwoPackingsInTwoThreadsDoNotMeet) {
  const bytes a = text_like(1 << 20, 7);
  const bytes b = with_copies(1 << 20, 8);
  bytes pa, pb;
  std::thread ta([&] { pa = pack_fast(a); });
  std::thread tb([&] { pb = pack_fast(b); });
  ta.join();
  tb.join();
  EXPECT_TRUE(pa == pack_plain(a));
  EXPECT_TRUE(pb == pack_plain(b));
}

}  // namespace
}  // namespace zpk::test
