// Synthetic "mixed" input for the size-scaling measurements.
//
// Real files top out below a megabyte, but the time-against-size table needs
// 1 MB to 1 GB. This generator writes a stream of segments that stand in for
// the kinds of file the packer meets: prose, repeated blocks with small edits,
// binary record tables, zero padding and incompressible bytes. The mix is
// stationary (segment kinds and lengths are drawn from fixed distributions and
// repeats reach back a bounded distance), so every size sees the same kind of
// data and time per byte is comparable across sizes. The output depends only
// on the seed, and a shorter stream is a prefix of a longer one.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace zpk::bench {

inline constexpr std::uint64_t default_mixed_seed = 0x5a504b2d6d697864;  // "ZPK-mixd"

class mixed_generator {
 public:
  explicit mixed_generator(std::uint64_t seed) : state_(seed) { make_vocabulary(); }

  // Fills out[0, n) with the first n bytes of the stream.
  void fill(std::uint8_t* out, std::size_t n) {
    std::size_t pos = 0;
    while (pos < n) {
      const std::size_t len = std::min(segment_length(), n - pos);
      const std::uint32_t kind = static_cast<std::uint32_t>(below(100));
      if (kind < 35) {
        text(out + pos, len);
      } else if (kind < 60 && pos >= min_repeat_history) {
        repeat(out, pos, len);
      } else if (kind < 80) {
        records(out + pos, len);
      } else if (kind < 90) {
        random_bytes(out + pos, len);
      } else {
        padding(out + pos, len);
      }
      pos += len;
    }
  }

 private:
  static constexpr std::size_t min_repeat_history = 4096;
  // Repeats reach back at most this far, so the mix stays the same however
  // long the stream grows.
  static constexpr std::size_t max_repeat_distance = std::size_t{1} << 20;

  std::uint64_t next() {  // splitmix64
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
    z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
    return z ^ (z >> 31);
  }
  std::uint64_t below(std::uint64_t bound) { return next() % bound; }

  // Log-uniform between 512 bytes and 16 KiB: short enough that even 1 MB
  // holds a few hundred segments, so small sizes see the mix too.
  std::size_t segment_length() {
    const unsigned shift = 9 + static_cast<unsigned>(below(5));
    return (std::size_t{1} << shift) + below(std::uint64_t{1} << shift);
  }

  void make_vocabulary() {
    static constexpr std::array<const char*, 20> onsets = {
        "", "b", "c", "d", "f", "g", "h", "l", "m", "n", "p", "r", "s", "t", "w", "th", "st", "ch", "pr", "sh"};
    static constexpr std::array<const char*, 8> vowels = {"a", "e", "i", "o", "u", "ea", "ou", "y"};
    static constexpr std::array<const char*, 10> codas = {"", "", "n", "r", "s", "t", "d", "ng", "ll", "ck"};
    words_.reserve(vocabulary_size);
    while (words_.size() < vocabulary_size) {
      std::string w;
      const std::uint64_t syllables = 1 + below(2) + (below(4) == 0);
      for (std::uint64_t s = 0; s < syllables; ++s) {
        w += onsets[below(onsets.size())];
        w += vowels[below(vowels.size())];
        w += codas[below(codas.size())];
      }
      words_.push_back(std::move(w));
    }
  }

  // Words drawn with a skewed (roughly Zipf-like) frequency, with spaces,
  // punctuation, capitals and line breaks near 72 columns.
  void text(std::uint8_t* out, std::size_t len) {
    std::size_t i = 0;
    std::size_t column = 0;
    bool capital = true;
    while (i < len) {
      const double u = static_cast<double>(next() >> 11) * 0x1.0p-53;
      const std::string& w = words_[static_cast<std::size_t>(u * u * u * u * vocabulary_size)];
      for (std::size_t k = 0; k < w.size() && i < len; ++k, ++i) {
        char c = w[k];
        if (k == 0 && capital) c = static_cast<char>(c - 'a' + 'A');
        out[i] = static_cast<std::uint8_t>(c);
      }
      capital = false;
      column += w.size() + 1;
      const std::uint64_t p = below(100);
      if (p < 6 && i < len) {
        out[i++] = '.';
        capital = true;
      } else if (p < 12 && i < len) {
        out[i++] = ',';
      }
      if (i < len) {
        out[i++] = column > 72 ? '\n' : ' ';
        if (column > 72) column = 0;
      }
    }
  }

  // A copy of earlier output with about one byte in 64 changed: the edited
  // second copy of a block that the predictor has seen before.
  void repeat(std::uint8_t* out, std::size_t pos, std::size_t len) {
    // Log-uniform distance: near repeats (a block seen a moment ago) are as
    // common as far ones.
    const std::size_t span = std::size_t{1} << below(21);
    const std::size_t from = pos - std::min<std::size_t>(pos, std::min(max_repeat_distance, span + below(span)));
    for (std::size_t i = 0; i < len; ++i) {
      out[pos + i] = out[from + i];  // byte steps: the copy may overlap itself
    }
    for (std::size_t i = below(64); i < len; i += 1 + below(128)) {
      out[pos + i] = static_cast<std::uint8_t>(next());
    }
  }

  // Little-endian records of 16 bytes: a counter, a slowly drifting value, a
  // small tag and a random field, as in tables and executables.
  void records(std::uint8_t* out, std::size_t len) {
    std::uint32_t counter = static_cast<std::uint32_t>(below(1u << 20));
    std::uint32_t drift = static_cast<std::uint32_t>(next());
    std::uint8_t rec[16];
    for (std::size_t i = 0; i < len; i += sizeof rec) {
      counter += 1 + static_cast<std::uint32_t>(below(4));
      drift += static_cast<std::uint32_t>(below(256)) - 128;
      const std::uint32_t tag = static_cast<std::uint32_t>(below(6));
      const std::uint32_t noise = static_cast<std::uint32_t>(next());
      store_le32(rec, counter);
      store_le32(rec + 4, drift);
      store_le32(rec + 8, tag);
      store_le32(rec + 12, noise & 0xffu);
      std::memcpy(out + i, rec, std::min(sizeof rec, len - i));
    }
  }

  void random_bytes(std::uint8_t* out, std::size_t len) {
    for (std::size_t i = 0; i < len; i += 8) {
      const std::uint64_t r = next();
      std::uint8_t b[8];
      std::memcpy(b, &r, sizeof b);
      std::memcpy(out + i, b, std::min(sizeof b, len - i));
    }
  }

  // Mostly zeros, sometimes a repeated fill byte, as in firmware images.
  void padding(std::uint8_t* out, std::size_t len) {
    const std::uint8_t fill = below(4) == 0 ? static_cast<std::uint8_t>(0xff) : std::uint8_t{0};
    std::memset(out, fill, len);
  }

  static void store_le32(std::uint8_t* p, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) p[k] = static_cast<std::uint8_t>(v >> (8 * k));
  }

  static constexpr std::size_t vocabulary_size = 4096;
  std::uint64_t state_;
  std::vector<std::string> words_;
};

inline std::vector<std::uint8_t> make_mixed(std::size_t n, std::uint64_t seed = default_mixed_seed) {
  std::vector<std::uint8_t> out(n);
  mixed_generator(seed).fill(out.data(), n);
  return out;
}

}  // namespace zpk::bench
