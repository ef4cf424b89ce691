// Writes SIZE bytes of the synthetic mixed stream to a file, for the
// whole-process scaling runs.
//
//   zpk_gen_mixed SIZE OUTFILE [SEED]
//
// SIZE is a byte count with an optional suffix: 100k, 10M, 1G (k = 1000),
// or 64Mi (powers of 1024). The same SIZE and SEED always give the same file.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "mixed_data.h"
#include "size_arg.h"

using zpk::bench::parse_size;

int main(int argc, char** argv) {
  std::uint64_t size = 0;
  std::uint64_t seed = zpk::bench::default_mixed_seed;
  char* seed_end = nullptr;
  if (argc == 4) seed = std::strtoull(argv[3], &seed_end, 0);
  if ((argc != 3 && argc != 4) || !parse_size(argv[1], size) ||
      (argc == 4 && (seed_end == argv[3] || *seed_end != '\0'))) {
    std::fprintf(stderr, "usage: %s SIZE[k|M|G] OUTFILE [SEED]\n", argv[0]);
    return 2;
  }
  const std::vector<std::uint8_t> data = zpk::bench::make_mixed(static_cast<std::size_t>(size), seed);
  std::FILE* f = std::fopen(argv[2], "wb");
  if (f == nullptr) {
    std::fprintf(stderr, "%s: cannot create %s: %s\n", argv[0], argv[2], std::strerror(errno));
    return 1;
  }
  const bool written = data.empty() || std::fwrite(data.data(), data.size(), 1, f) == 1;
  if (std::fclose(f) != 0 || !written) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
    return 1;
  }
  return 0;
}
