// In-process rate of zpk::pack and zpk::unpack on one file, the way the peers'
// built-in benchmarks (lz4 -b, zstd -b) measure theirs: the whole file coded
// in memory, pass after pass, the best pass reported.
//
//   zpk_rate [-p PASSES] FILE
//
// Packing and unpacking passes alternate, so that both meet the same phases
// of a machine whose speed drifts. Before timing, the packed stream must
// unpack to the file, the whole stream consumed. Prints one line:
//   FILE SIZE PACKED pack-best pack-median unpack-best unpack-median
// the rates in MB (10^6 bytes) of plain data per second.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codec.h"

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  int passes = 9;
  int arg = 1;
  if (argc > 2 && std::strcmp(argv[1], "-p") == 0) {
    passes = std::max(1, std::atoi(argv[2]));
    arg = 3;
  }
  if (arg + 1 != argc) {
    std::fprintf(stderr, "usage: zpk_rate [-p PASSES] FILE\n");
    return 2;
  }
  std::ifstream f(argv[arg], std::ios::binary);
  const std::vector<std::uint8_t> plain{std::istreambuf_iterator<char>(f),
                                        std::istreambuf_iterator<char>()};
  if (!f.is_open() || plain.size() < zpk::min_plain_size) {
    std::fprintf(stderr, "zpk_rate: cannot read %s, or it has fewer than 8 bytes\n", argv[arg]);
    return 1;
  }
  std::vector<std::uint32_t> table(zpk::htable_entries);
  std::vector<std::uint8_t> packed(zpk::pack_capacity(plain.size()));
  std::vector<std::uint8_t> out(zpk::unpack_capacity(static_cast<std::uint32_t>(plain.size())));

  const zpk::pack_result p = zpk::pack(plain.data(), plain.size(), packed.data(), packed.size(), table.data());
  const zpk::unpack_result u = zpk::unpack(packed.data(), p.packed_size, out.data(), out.size(), table.data());
  if (p.st != zpk::status::ok || u.st != zpk::status::ok || u.consumed != p.packed_size ||
      u.bufall != plain.size() || std::memcmp(out.data(), plain.data(), plain.size()) != 0) {
    std::fprintf(stderr, "zpk_rate: %s does not round-trip\n", argv[arg]);
    return 1;
  }

  std::vector<double> pack_rate, unpack_rate;
  const double mb = static_cast<double>(plain.size()) / 1e6;
  for (int i = 0; i < passes; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    const zpk::pack_result pp = zpk::pack(plain.data(), plain.size(), packed.data(), packed.size(), table.data());
    pack_rate.push_back(mb / seconds_since(t0));
    t0 = std::chrono::steady_clock::now();
    const zpk::unpack_result uu = zpk::unpack(packed.data(), pp.packed_size, out.data(), out.size(), table.data());
    unpack_rate.push_back(mb / seconds_since(t0));
    if (uu.st != zpk::status::ok) return 1;
  }
  std::printf("%s %zu %zu %.1f %.1f %.1f %.1f\n", argv[arg], plain.size(), p.packed_size,
              *std::max_element(pack_rate.begin(), pack_rate.end()), median(pack_rate),
              *std::max_element(unpack_rate.begin(), unpack_rate.end()), median(unpack_rate));
  return 0;
}
