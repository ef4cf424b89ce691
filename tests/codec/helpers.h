// Shared test helpers: byte strings from hex, and the one round-trip check
// every codec test goes through.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <iterator>
#include <set>
#include <utility>
#include <thread>
#include <random>
#include <string>
#include <vector>

#include "codec.h"

namespace zpk::test {

using bytes = std::vector<std::uint8_t>;

inline bytes hex(const std::string& text) {
  bytes out;
  std::string digits;
  for (char c : text) {
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  }
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return out;
}

inline std::string to_hex(const bytes& b) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i) s += ' ';
    s += digits[b[i] >> 4];
    s += digits[b[i] & 15];
  }
  return s;
}

inline bytes repeat(std::uint8_t v, std::size_t n) { return bytes(n, v); }

// Packs with the fast form into a buffer of exactly the command's capacity, so
// a sanitizer sees any store past it.
inline bytes pack_fast(const bytes& in) {
  bytes out(pack_capacity(in.size()));
  std::vector<std::uint32_t> table(htable_entries);
  const pack_result r = pack(in.data(), in.size(), out.data(), out.size(), table.data());
  EXPECT_EQ(r.st, status::ok);
  out.resize(r.packed_size);
  return out;
}

inline bytes pack_plain(const bytes& in) {
  bytes out(pack_capacity(in.size()));
  std::vector<std::uint32_t> table(htable_entries);
  const pack_result r = reference_pack(in.data(), in.size(), out.data(), out.size(), table.data());
  EXPECT_EQ(r.st, status::ok);
  out.resize(r.packed_size);
  return out;
}

struct unpacked {
  status st;
  bytes data;  // the declared size's bytes, when st is ok
  std::size_t consumed;
  std::size_t produced;
};

// Unpacks from a buffer of exactly the packed size into one of exactly the
// required capacity, with the fast or the plain form.
inline unpacked unpack_with(bool fast, const bytes& packed) {
  std::uint32_t bufall = 0;
  const status head = read_header(packed.data(), packed.size(), bufall);
  if (head != status::ok) return {head, {}, 0, 0};
  bytes in = packed;  // its own allocation: reads past the end are seen
  bytes out(unpack_capacity(bufall));
  std::vector<std::uint32_t> table(htable_entries);
  const unpack_result r = fast ? unpack(in.data(), in.size(), out.data(), out.size(), table.data())
                               : reference_unpack(in.data(), in.size(), out.data(), out.size(), table.data());
  unpacked u{r.st, {}, r.consumed, r.produced};
  if (r.st == status::ok) u.data.assign(out.begin(), out.begin() + r.bufall);
  return u;
}

// Both unpackers rebuild exactly `in` from `packed`, taking the stream exactly
// to its end and writing at most the tail byte's position beyond the data.
inline void expect_unpacks_to(const bytes& packed, const bytes& in) {
  for (bool fast : {true, false}) {
    SCOPED_TRACE(fast ? "fast unpacker" : "plain unpacker");
    const unpacked u = unpack_with(fast, packed);
    ASSERT_EQ(u.st, status::ok);
    ASSERT_TRUE(u.data == in) << "unpacked data differs";
    EXPECT_EQ(u.consumed, packed.size());
    EXPECT_TRUE(u.produced == in.size() || u.produced == in.size() + 1) << u.produced;
  }
}

// The round trip every generated or real input goes through: the fast packer
// matches the plain one byte for byte and stays within the worst case, and
// both unpackers rebuild the input, taking the stream exactly to its end.
inline void expect_round_trip(const bytes& in, const std::string& what) {
  SCOPED_TRACE(what + " (" + std::to_string(in.size()) + " bytes)");
  const bytes packed = pack_fast(in);
  ASSERT_LE(packed.size(), worst_packed_size(in.size()));
  const bytes plain = pack_plain(in);
  ASSERT_EQ(packed, plain) << "fast and plain packers disagree";
  expect_unpacks_to(packed, in);
}

// Packs at a level into a buffer of exactly the worst-case size, so that a
// sanitizer sees any store past the bound that every level keeps, with a
// table full of stale values, which must not matter.
inline bytes pack_at_level(const bytes& in, int level) {
  bytes out(worst_packed_size(in.size()));
  std::vector<std::uint32_t> table(htable_entries, 0xA5A5A5A5u);
  const pack_result r = pack_level(in.data(), in.size(), out.data(), out.size(), table.data(), level);
  EXPECT_EQ(r.st, status::ok) << "level " << level;
  out.resize(r.st == status::ok ? r.packed_size : 0);
  return out;
}

// The round trip of the searching packer, levels first to last: level 0 is
// the standard packer byte for byte, and every level's stream decodes with
// both unpackers to exactly the input and is no larger than level 0's.
inline void expect_round_trip_at_levels(const bytes& in, const std::string& what, int first = 0,
                                        int last = max_level) {
  SCOPED_TRACE(what + " (" + std::to_string(in.size()) + " bytes)");
  const bytes level0 = pack_fast(in);
  for (int level = first; level <= last; ++level) {
    SCOPED_TRACE("level " + std::to_string(level));
    const bytes packed = pack_at_level(in, level);
    if (level == 0) {
      ASSERT_TRUE(packed == level0) << "level 0 is not the standard packer";
    } else {
      ASSERT_LE(packed.size(), level0.size()) << "larger than level 0";
    }
    expect_unpacks_to(packed, in);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

inline std::filesystem::path corpus_dir() { return ZPK_CORPUS_DIR; }

inline bytes read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(f), {});
}

// The sample files, in name order.
inline std::vector<std::filesystem::path> corpus_files() {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(corpus_dir()))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

// The sample files of at least min_plain_size bytes, by name; none when the
// folder is missing (the caller skips then).
inline std::vector<std::pair<std::string, bytes>> corpus_samples() {
  std::vector<std::pair<std::string, bytes>> samples;
  if (!std::filesystem::is_directory(corpus_dir())) return samples;
  for (const auto& path : corpus_files()) {
    bytes data = read_file(path);
    if (data.size() >= min_plain_size) samples.emplace_back(path.filename().string(), std::move(data));
  }
  return samples;
}

inline bytes text(const std::string& s) { return bytes(s.begin(), s.end()); }

// n bytes counting up from first.
inline bytes series(std::uint8_t first, std::size_t n) {
  bytes b;
  for (std::size_t i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(first + i));
  return b;
}

// size bytes of text of a small vocabulary, noise and copies of earlier
// stretches with a few bytes changed, in stretches of 4 to 68 KiB: about two
// and a half bytes a token, so that the searching levels, which work in
// segments of a million tokens, take 4 MiB in two segments and 8 MiB in three.
inline bytes several_segments_of_data(std::size_t size) {
  static const char* const words[] = {"mov ",   "eax, ", "[ebx+4]", "\n",     "push ", "kernel_", "init",
                                      "; the ", "image ", "0x7f",  "call ", "ret\n", "table ", "entry "};
  std::mt19937 rng(19);
  bytes out;
  while (out.size() < size) {
    const std::size_t n = (4u << 10) + rng() % (64u << 10);
    switch (rng() % 3) {
      case 0:
        for (std::size_t i = 0; i < n;) {
          const char* w = words[rng() % std::size(words)];
          for (; *w != '\0'; ++w, ++i) out.push_back(static_cast<std::uint8_t>(*w));
        }
        break;
      case 1:
        for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(rng()));
        break;
      default: {
        if (out.size() < n) break;
        const std::size_t from = rng() % (out.size() - n + 1);
        for (std::size_t i = 0; i < n; ++i)
          out.push_back(i % 997 == 0 ? static_cast<std::uint8_t>(rng()) : out[from + i]);
      }
    }
  }
  out.resize(size);
  return out;
}

}  // namespace zpk::test
