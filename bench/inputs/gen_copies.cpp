// Writes the large inputs that the memory and rate runs of the packing levels
// use (memory.sh), SIZE bytes each, the same on every machine:
//
//   zpk_gen_copies repeated SIZE BASE OUT   copies of BASE; in copy k every
//                                           4096th byte, from offset k mod
//                                           4096 on, raised by k + 1 (mod 256)
//   zpk_gen_copies xored SIZE BASE OUT      copies of BASE; in copy k every
//                                           byte XORed with (k * 167 + 1) mod 256
//   zpk_gen_copies random SIZE OUT [SEED]   bytes of a fixed generator
//
// SIZE is a byte count with an optional suffix: k, M, G (powers of 1000) or
// Ki, Mi, Gi (powers of 1024). The last copy is cut at SIZE. In the repeated
// data every copy predicts the next but a byte in 4096, so contexts recur at
// the distance of BASE's size; in the XORed data no copy predicts the next.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "size_arg.h"

namespace {

using zpk::bench::parse_size;
bool read_file(const char* path, std::vector<std::uint8_t>& out) {
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  std::uint8_t chunk[1 << 16];
  std::size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out.insert(out.end(), chunk, chunk + n);
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  return ok && !out.empty();
}

// Copy k of base, changed as the mode asks.
void make_copy(std::string_view mode, const std::vector<std::uint8_t>& base, std::uint64_t k,
               std::vector<std::uint8_t>& copy) {
  copy = base;
  if (mode == "repeated") {
    const auto raise = static_cast<std::uint8_t>(k + 1);
    for (std::size_t i = k % 4096; i < copy.size(); i += 4096) copy[i] = static_cast<std::uint8_t>(copy[i] + raise);
  } else {
    const auto mask = static_cast<std::uint8_t>((k * 167 + 1) % 256);
    for (std::uint8_t& b : copy) b ^= mask;
  }
}

// splitmix64: a fixed sequence, whatever the platform.
std::uint64_t next_random(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

bool write_all(std::FILE* f, const std::uint8_t* p, std::size_t n) { return std::fwrite(p, 1, n, f) == n; }

int usage() {
  std::fprintf(stderr,
               "usage: zpk_gen_copies repeated|xored SIZE BASE OUT\n"
               "       zpk_gen_copies random SIZE OUT [SEED]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return usage();
  const std::string_view mode = argv[1];
  std::uint64_t size = 0;
  if (!parse_size(argv[2], size)) return usage();
  const bool copies = mode == "repeated" || mode == "xored";
  if (!copies && mode != "random") return usage();
  if (copies ? argc != 5 : argc > 5) return usage();
  std::vector<std::uint8_t> base;
  if (copies && !read_file(argv[3], base)) {
    std::fprintf(stderr, "zpk_gen_copies: cannot read '%s' (or it is empty)\n", argv[3]);
    return 1;
  }
  const char* out_path = copies ? argv[4] : argv[3];
  std::FILE* out = std::fopen(out_path, "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "zpk_gen_copies: cannot create '%s'\n", out_path);
    return 1;
  }
  bool ok = true;
  if (copies) {
    std::vector<std::uint8_t> copy;
    for (std::uint64_t k = 0, written = 0; ok && written < size; ++k) {
      make_copy(mode, base, k, copy);
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(copy.size(), size - written));
      ok = write_all(out, copy.data(), n);
      written += n;
    }
  } else {
    std::uint64_t state = argc == 5 ? std::strtoull(argv[4], nullptr, 10) : 1;
    std::vector<std::uint8_t> chunk(1 << 20);
    for (std::uint64_t written = 0; ok && written < size;) {
      for (std::size_t i = 0; i < chunk.size(); i += 8) {
        const std::uint64_t v = next_random(state);
        for (int b = 0; b < 8; ++b) chunk[i + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(v >> (8 * b));
      }
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size - written));
      ok = write_all(out, chunk.data(), n);
      written += n;
    }
  }
  ok = std::fclose(out) == 0 && ok;
  if (!ok) {
    std::fprintf(stderr, "zpk_gen_copies: could not write '%s'\n", out_path);
    return 1;
  }
  return 0;
}
