// The loader's unpacker against the library: on every stream, of every table
// width, the same verdict and, when it accepts, the same bytes. Its output
// buffer is exactly the declared size (ZPK_LOAD_SLACK is 0) and on the heap,
// so a sanitizer sees any store past it.

#include "damage_cases.h"
#include "helpers.h"
#include "loader_variants.h"

namespace zpk::test {
namespace {

// The loader's verdict for a stream the library gives status st: the same,
// but where a compact table cannot address the declared size.
int expected_rc(const loader& l, status st, std::uint32_t declared) {
  if (st == status::ok || st == status::damaged) {
    if (declared > l.max_declared()) return load_no_room;
  }
  return static_cast<int>(st);
}

void expect_as_library(const bytes& stream, const std::string& what) {
  SCOPED_TRACE(what);
  const unpacked lib = unpack_with(true, stream);
  for (const loader& l : loaders) {
    SCOPED_TRACE(l.name);
    std::uint32_t declared = 0;
    const bool header = read_header(stream.data(), stream.size(), declared) == status::ok;
    const loaded r = load_with(l, stream, declared);
    ASSERT_EQ(r.rc, expected_rc(l, lib.st, declared));
    EXPECT_EQ(r.declared, header ? declared : 0u);
    if (r.rc == load_ok) {
      ASSERT_TRUE(r.data == lib.data);
    }
  }
}

TEST(Loader, TheFormatsExamples) {
  // The format's worked examples and the decoder's edge cases, made by hand
  // or by the packer; each against the library.
  const char* const streams[] = {
      "00 14 00 00 00 73 68 65 91 20 65 6C 6C CC 20 61 20 2D 6C 00",  // she sells sea shells
      "00 08 00 00 00 61 61 61 1F 00",                                // a run of eight
      "00 0E 01 00 00 61 61 61 FF 00 FF 00",                          // extension bytes after a flag byte
      "00 10 02 00 00 61 61 61 FF 00 FF FF 03",                       // 528 bytes, two extension bytes
      "00 08 00 00 00 61 62 63 00 64 65 66 67 68 00",                 // pairs and a tail byte
      "00 10 00 00 00 61 62 61 FD 62 00 00",                          // a run four bytes behind
      "00 05 00 00 00 41 42 43 01 44",                                // an unseen context
      "00 08 00 00 00 61 62 61 6F 00",                                // no entry inside a run
      "00 00 00 00 00 41 42 43 00",                                   // declared sizes 0 to 3
      "00 01 00 00 00 41 42 43 00",
      "00 02 00 00 00 41 42 43 00",
      "00 03 00 00 00 41 42 43 00",
      "00 04 00 00 00 41 42 43 00 44 45",                             // a last pair past the end
      "00 0A 00 00 00 61 61 61 53 62 62 62 00 61 00",                 // the tail byte, both ways
      "00 0A 00 00 00 61 61 61 53 62 62 62 02 61",
  };
  for (const char* s : streams) expect_as_library(hex(s), s);
  // The first one, against its text.
  const loaded r = load_with(loaders[0], hex(streams[0]), 20);
  ASSERT_EQ(r.rc, load_ok);
  EXPECT_TRUE(r.data == text("she sells sea shells"));
}

TEST(Loader, NothingIsStoredPastTheDeclaredSize) {
  // A last pair and a last run cross the declared size; the bytes after it
  // in a larger buffer stay as they were.
  for (const char* s : {"00 04 00 00 00 41 42 43 00 44 45", "00 0A 00 00 00 61 61 61 53 62 62 62 02 61",
                        "00 02 00 00 00 41 42 43 00"}) {
    const bytes stream = hex(s);
    const std::size_t declared = stream[1];
    bytes out(declared + 16, 0xCC);
    std::vector<std::uint32_t> table = dirty_table(loaders[0]);
    std::size_t got = 0;
    ASSERT_EQ(zpk_load(stream.data(), stream.size(), out.data(), out.size(), table.data(), &got), load_ok) << s;
    EXPECT_EQ(got, declared);
    EXPECT_TRUE(bytes(out.begin() + static_cast<std::ptrdiff_t>(declared), out.end()) == bytes(16, 0xCC)) << s;
  }
}

TEST(Loader, Refusals) {
  for (const loader& l : loaders) {
    SCOPED_TRACE(l.name);
    // Fewer than 9 bytes; then a method byte other than 0.
    for (std::size_t n = 0; n < min_packed_size; ++n) {
      const loaded r = load_with(l, bytes(n, 0), 64);
      EXPECT_EQ(r.rc, load_too_small) << n;
      EXPECT_EQ(r.declared, 0u);
    }
    EXPECT_EQ(load_with(l, hex("01 08 00 00 00 61 61 61 1F 00"), 64).rc, load_unknown_method);
    // An output one byte below the declared size: refused, the size told.
    const loaded small = load_with(l, hex("00 08 00 00 00 61 61 61 1F 00"), 7);
    EXPECT_EQ(small.rc, load_no_room);
    EXPECT_EQ(small.declared, 8u);
    EXPECT_EQ(load_with(l, hex("00 08 00 00 00 61 61 61 1F 00"), 8).rc, load_ok);
  }
}

TEST(Loader, CompactTablesAddressUpToTheirLimit) {
  // A run of max_declared bytes is the largest a compact table takes; one
  // more does not fit. The run is one match token with extension bytes.
  for (const loader& l : loaders) {
    if (l.bits == 32) continue;
    SCOPED_TRACE(l.name);
    for (const std::uint64_t size : {l.max_declared(), l.max_declared() + 1}) {
      const bytes plain = repeat(0x61, static_cast<std::size_t>(size));
      const bytes stream = pack_fast(plain);
      const loaded r = load_with(l, stream, static_cast<std::size_t>(size));
      EXPECT_EQ(r.rc, size <= l.max_declared() ? load_ok : load_no_room) << size;
      if (r.rc == load_ok) {
        EXPECT_TRUE(r.data == plain);
      }
    }
  }
}

TEST(Loader, TheDamageTestsStreams) {
  std::mt19937 rng(11);
  for (const bytes& stream : sample_streams()) {
    expect_as_library(stream, "whole");
    for (std::size_t n = 0; n < stream.size(); ++n)
      expect_as_library(bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(n)),
                        "cut to " + std::to_string(n));
    for (int trial = 0; trial < 2000; ++trial) {
      expect_as_library(randomly_changed(stream, rng), "trial " + std::to_string(trial));
      if (HasFatalFailure()) return;
    }
  }
}

TEST(Loader, RunsIntoTheLibrarysSlack) {
  // A last run that ends exactly where the library's slack ends is accepted,
  // one a byte longer refused; the loader stores neither past the declared
  // size. Then length codes far beyond any buffer, and one that never ends.
  expect_as_library(long_run_stream(4, 256, 0xF5), "ends at the slack's end");
  expect_as_library(long_run_stream(4, 256, 0xF6), "one past it");
  ASSERT_EQ(load_with(loaders[0], long_run_stream(4, 256, 0xF5), 4).rc, load_ok);
  ASSERT_EQ(load_with(loaders[0], long_run_stream(4, 256, 0xF6), 4).rc, load_damaged);
  for (std::size_t n : {300u, 70000u, 1000000u}) expect_as_library(long_run_stream(100, n, 0x00), "huge code");
  expect_as_library(long_run_stream(100, 50, 0xFF), "endless");
}

TEST(Loader, HugeDeclaredSizeWithTinyBody) {
  // The buffer is reserved, not touched beyond what is decoded.
  const bytes s = hex("00 00 00 00 10 41 42 43 00 44 45 46 47");
  for (const loader& l : loaders) {
    SCOPED_TRACE(l.name);
    const loaded r = load_with(l, s, std::size_t{1} << 28);
    EXPECT_EQ(r.rc, l.bits == 32 ? load_damaged : load_no_room);
    EXPECT_EQ(r.declared, std::size_t{1} << 28);
  }
}

TEST(Loader, EveryShortStream) {
  for (std::uint32_t bufall : {0u, 2u, 3u, 4u, 9u, 40u}) {
    for (unsigned b1 = 0; b1 < 256; ++b1) {
      const bytes head = {0x00, static_cast<std::uint8_t>(bufall), 0, 0, 0, 0x61, 0x62, 0x61,
                          static_cast<std::uint8_t>(b1)};
      expect_as_library(head, "one byte");
      for (unsigned b2 = 0; b2 < 256; b2 += 37) {
        bytes s = head;
        s.push_back(static_cast<std::uint8_t>(b2));
        expect_as_library(s, "two bytes");
        s.push_back(static_cast<std::uint8_t>(b1 ^ b2));
        expect_as_library(s, "three bytes");
      }
      if (HasFatalFailure()) return;
    }
  }
}

TEST(Loader, GeneratedDataAtEveryLevel) {
  // Text, noise, runs and copies: every level's parse, against the data.
  const bytes mixed = several_segments_of_data(300000);
  for (int level = 0; level <= max_level; ++level) {
    const bytes stream = pack_at_level(mixed, level);
    for (const loader& l : loaders) {
      const loaded r = load_with(l, stream, mixed.size());
      ASSERT_EQ(r.rc, load_ok) << l.name << " level " << level;
      ASSERT_TRUE(r.data == mixed) << l.name << " level " << level;
    }
  }
}

TEST(Loader, EveryCorpusFileAtEveryLevel) {
  const auto samples = corpus_samples();
  if (samples.empty()) GTEST_SKIP() << "no sample files at " << corpus_dir() << " (they sit beside the project in CI)";
  for (const auto& [name, data] : samples) {
    for (int level = 0; level <= max_level; ++level) {
      // The searching levels on the first 64 KiB; levels 0 and 9 on whole
      // files are the in-place tests' (inplace_test.cpp).
      const bytes part = level == 0 ? data : bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(
                                                                      std::min<std::size_t>(data.size(), 65536)));
      const bytes stream = pack_at_level(part, level);
      for (const loader& l : loaders) {
        const loaded r = load_with(l, stream, part.size());
        ASSERT_EQ(r.rc, load_ok) << name << " level " << level << ", " << l.name;
        ASSERT_TRUE(r.data == part) << name << " level " << level << ", " << l.name;
      }
    }
  }
}

}  // namespace
}  // namespace zpk::test
