// In-process size and rate of every packing level on a list of files: what the
// searching levels save against level 0, and what they cost in time, without
// the process start-up and file I/O that levels.sh includes.
//
//   zpk_levels [-l LEVELS] [-r REPEATS] [-v] FILE...
//
// LEVELS is a list such as 0-9 (the default), 0,1,9 or 0-3,9. Each round packs
// every file at every chosen level once, levels and files in turn, so that a
// drift of the machine's speed lands on all levels alike; the time of a
// (file, level) is its best round. Before anything is timed, every stream is
// unpacked by zpk::unpack and by zpk::reference_unpack and must give the file
// back, the whole stream consumed, and no stream may be larger than level 0's
// of the same file. A file that fails is named and the run ends with status 1.
//
// Prints a Markdown table with one row per level: the summed packed size, the
// saving against level 0 (always packed for the comparison, timed only when
// chosen) and the rate, MB (10^6 bytes) of plain data per second of summed
// best times. -v adds one tab-separated line per file and level first:
//   FILE SIZE LEVEL PACKED SECONDS
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "codec.h"

namespace {

struct input {
  std::string name;
  std::vector<std::uint8_t> plain;
  std::size_t level0_size = 0;
  std::vector<std::size_t> packed;  // per chosen level
  std::vector<double> best_s;       // per chosen level
};

struct workspace {
  std::vector<std::uint32_t> table = std::vector<std::uint32_t>(zpk::htable_entries);
  std::vector<std::uint8_t> packed;
  std::vector<std::uint8_t> plain;
};

// Parses "0-9", "0,1,9", "0-3,9" into ascending distinct levels; empty on a
// malformed list or a level outside 0..max_level.
std::vector<int> parse_levels(std::string_view s) {
  std::vector<int> out;
  while (!s.empty()) {
    const std::size_t comma = s.find(',');
    const std::string_view item = s.substr(0, comma);
    const std::size_t dash = item.find('-');
    const auto number = [](std::string_view d) {
      if (d.empty() || d.size() > 2 || d.find_first_not_of("0123456789") != std::string_view::npos) return -1;
      return std::atoi(std::string(d).c_str());
    };
    const int lo = number(item.substr(0, dash));
    const int hi = dash == std::string_view::npos ? lo : number(item.substr(dash + 1));
    if (lo < 0 || hi < lo || hi > zpk::max_level) return {};
    for (int l = lo; l <= hi; ++l) out.push_back(l);
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

bool read_file(const char* path, std::vector<std::uint8_t>& out) {
  std::ifstream f(path, std::ios::binary);
  if (!f.is_open()) return false;
  out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return true;
}

// Packs at one level into ws.packed; the packed size, or 0 on a refusal.
std::size_t pack_at(const std::vector<std::uint8_t>& plain, int level, workspace& ws) {
  const zpk::pack_result r = zpk::pack_level(plain.data(), plain.size(), ws.packed.data(),
                                             ws.packed.size(), ws.table.data(), level);
  return r.st == zpk::status::ok ? r.packed_size : 0;
}

// Both unpackers must restore the plain data from the stream in ws.packed,
// reading the whole stream and no more.
bool restores(const std::vector<std::uint8_t>& plain, std::size_t packed_size, workspace& ws) {
  using unpack_fn = zpk::unpack_result (*)(const std::uint8_t*, std::size_t, std::uint8_t*,
                                           std::size_t, std::uint32_t*);
  for (unpack_fn unpack : {unpack_fn{zpk::unpack}, unpack_fn{zpk::reference_unpack}}) {
    const zpk::unpack_result u =
        unpack(ws.packed.data(), packed_size, ws.plain.data(), ws.plain.size(), ws.table.data());
    if (u.st != zpk::status::ok || u.consumed != packed_size || u.bufall != plain.size() ||
        std::memcmp(ws.plain.data(), plain.data(), plain.size()) != 0)
      return false;
  }
  return true;
}

void size_workspace(workspace& ws, std::size_t largest) {
  ws.packed.resize(zpk::pack_capacity(largest));
  ws.plain.resize(zpk::unpack_capacity(static_cast<std::uint32_t>(largest)));
}

// Packs every file at level 0 and at every chosen level, and checks each
// stream; false (after naming the file and level) when one fails.
bool check_all(std::vector<input>& inputs, const std::vector<int>& levels, workspace& ws) {
  for (input& in : inputs) {
    in.level0_size = pack_at(in.plain, 0, ws);
    in.packed.assign(levels.size(), 0);
    in.best_s.assign(levels.size(), std::numeric_limits<double>::infinity());
    for (std::size_t i = 0; i < levels.size(); ++i) {
      const std::size_t n = pack_at(in.plain, levels[i], ws);
      const char* fault = n == 0                    ? "was refused"
                          : n > in.level0_size      ? "is larger than level 0's"
                          : !restores(in.plain, n, ws) ? "does not unpack to the file"
                                                       : nullptr;
      if (fault != nullptr) {
        std::fprintf(stderr, "zpk_levels: %s at level %d: the stream %s\n", in.name.c_str(), levels[i], fault);
        return false;
      }
      in.packed[i] = n;
    }
  }
  return true;
}

void time_rounds(std::vector<input>& inputs, const std::vector<int>& levels, int rounds, workspace& ws) {
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t i = 0; i < levels.size(); ++i) {
      for (input& in : inputs) {
        const auto t0 = std::chrono::steady_clock::now();
        const std::size_t n = pack_at(in.plain, levels[i], ws);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (n != in.packed[i]) {
          std::fprintf(stderr, "zpk_levels: %s at level %d: %zu bytes, then %zu\n", in.name.c_str(),
                       levels[i], in.packed[i], n);
          std::exit(1);
        }
        in.best_s[i] = std::min(in.best_s[i], s);
      }
    }
  }
}

void print_table(const std::vector<input>& inputs, const std::vector<int>& levels, bool per_file) {
  if (per_file) {
    for (const input& in : inputs)
      for (std::size_t i = 0; i < levels.size(); ++i)
        std::printf("%s\t%zu\t%d\t%zu\t%.6f\n", in.name.c_str(), in.plain.size(), levels[i],
                    in.packed[i], in.best_s[i]);
    std::printf("\n");
  }
  double plain = 0, level0 = 0;
  for (const input& in : inputs) {
    plain += static_cast<double>(in.plain.size());
    level0 += static_cast<double>(in.level0_size);
  }
  std::printf("%zu files, %.0f bytes; level 0 packs them to %.0f bytes.\n\n", inputs.size(), plain, level0);
  std::printf("| level | packed bytes | packed %% | saved against level 0 | MB/s |\n");
  std::printf("|---:|---:|---:|---:|---:|\n");
  for (std::size_t i = 0; i < levels.size(); ++i) {
    double packed = 0, seconds = 0;
    for (const input& in : inputs) {
      packed += static_cast<double>(in.packed[i]);
      seconds += in.best_s[i];
    }
    std::printf("| %d | %.0f | %.2f | %.2f %% | %.2f |\n", levels[i], packed, 100 * packed / plain,
                100 * (level0 - packed) / level0, plain / seconds / 1e6);
  }
}

int usage() {
  std::fprintf(stderr, "usage: zpk_levels [-l LEVELS] [-r REPEATS] [-v] FILE...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> levels = parse_levels("0-9");
  int rounds = 3;
  bool per_file = false;
  int arg = 1;
  for (; arg < argc && argv[arg][0] == '-'; ++arg) {
    const std::string_view opt = argv[arg];
    if (opt == "-v") {
      per_file = true;
    } else if (opt == "-l" && arg + 1 < argc) {
      levels = parse_levels(argv[++arg]);
      if (levels.empty()) return usage();
    } else if (opt == "-r" && arg + 1 < argc) {
      rounds = std::atoi(argv[++arg]);
      if (rounds < 1) return usage();
    } else {
      return usage();
    }
  }
  if (arg == argc) return usage();

  std::vector<input> inputs;
  std::size_t largest = 0;
  for (; arg < argc; ++arg) {
    input in;
    in.name = argv[arg];
    if (!read_file(argv[arg], in.plain) || in.plain.size() < zpk::min_plain_size ||
        in.plain.size() > UINT32_MAX) {
      std::fprintf(stderr, "zpk_levels: cannot read %s, or it has fewer than 8 bytes or more than 2^32 - 1\n", argv[arg]);
      return 1;
    }
    largest = std::max(largest, in.plain.size());
    inputs.push_back(std::move(in));
  }
  workspace ws;
  size_workspace(ws, largest);
  if (!check_all(inputs, levels, ws)) return 1;
  time_rounds(inputs, levels, rounds, ws);
  print_table(inputs, levels, per_file);
  return 0;
}
