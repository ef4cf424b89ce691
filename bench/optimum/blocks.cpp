/*
 * Measures how far the two packers' output lies from the least possible on small blocks cut from
 * files. run_blocks cuts the blocks and hands each to run_block, which packs it at level 0 and at
 * the highest level, searches for the optimal parse and checks the resulting stream. The results
 * gather in one vector that the caller keeps across files, and print_totals sums it up at the end.
 * A separate check solves tiny blocks twice, with and without the search's state key, and compares
 * the costs.
 */
#include "blocks.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

#include "level9.h"
#include "model.h"
#include "search.h"
#include "stream.h"

namespace optimum {

namespace {

double pct(double part, double whole) { return 100 * part / whole; }

// One row of totals over the blocks of this size (of this file, if given).
void print_size_table(std::size_t size, const std::vector<block_result>& results, const std::string* file = nullptr) {
  std::size_t blocks = 0, solved = 0, states = 0;
  double l0 = 0, l9 = 0, opt = 0, seconds = 0;
  for (const block_result& r : results) {
    if (r.size != size || (file != nullptr && r.file != *file)) continue;
    ++blocks;
    seconds += r.seconds;
    if (!r.solved) continue;
    ++solved;
    l0 += static_cast<double>(r.level0);
    l9 += static_cast<double>(r.level9);
    opt += static_cast<double>(r.optimum);
    states = std::max(states, r.states);
  }
  if (blocks == 0) return;
  if (file != nullptr) std::printf("| %s ", file->c_str());
  // Without a solved block the sums are zero and the percentages would divide by zero, so those
  // cells stay blank.
  if (solved == 0) {
    std::printf("| %zu | 0 of %zu | | | | | | | | %.1f |\n", size, blocks, seconds);
    return;
  }
  // Both savings are relative to level 0, the gap to the optimum: sums of 120, 105 and 100 give
  // 12.50 %, 16.67 % and 5.00 %.
  std::printf("| %zu | %zu of %zu | %.0f | %.0f | %.0f | %.2f %% | %.2f %% | %.2f %% | %zu | %.1f |\n", size, solved,
              blocks, l0, l9, opt, pct(l0 - l9, l0), pct(l0 - opt, l0), pct(l9 - opt, opt), states, seconds);
}

}  // namespace

// The caller sets r.file and r.offset beforehand, since the messages use them. True means no check
// failed, not that the block was solved; r.solved tells that.
bool run_block(const std::vector<std::uint8_t>& plain, std::size_t max_states, block_result& r, bool diff) {
  const block_model m(plain);
  std::vector<std::uint8_t> level0_bytes, level9_bytes;
  r.level0 = packed_size_at(plain, 0, &level0_bytes);
  r.level9 = packed_size_at(plain, zpk::max_level, &level9_bytes);
  // Ties the model to the real packer before its costs are relied on: the same greedy choices must
  // give the same bytes.
  if (emit(m, greedy_parse(m)) != level0_bytes) {
    std::fprintf(stderr, "zpk_optimum: %s at %zu: the model's greedy parse is not the standard packer's stream\n", r.file.c_str(), r.offset);
    return false;
  }
  const auto t0 = std::chrono::steady_clock::now();
  exact_search s(m, max_states);
  // The greedy parse's cost is the bound the search starts from; the time measured includes
  // computing it.
  const std::uint32_t bits = s.solve(parse_bits(greedy_parse(m)));
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.states = s.states();
  // The search gave up: r keeps its states and seconds, and solved stays false.
  if (bits == no_cost) return true;
  const std::vector<std::uint8_t> stream = emit(m, s.parse());
  r.optimum = stream.size();
  r.solved = true;
  // The first failing test names the fault. The division rounds down: 100 bits must give 9 + 12 =
  // 21 bytes.
  const char* fault = stream.size() != zpk::min_packed_size + bits / 8 ? "its size is not 9 + bits / 8"
                      : !decodes_to(stream, plain)                   ? "it does not decode to the block"
                      : r.optimum > r.level9 || r.optimum > r.level0 ? "it is larger than a packer's"
                                                                    : nullptr;
  if (fault != nullptr) {
    std::fprintf(stderr, "zpk_optimum: %s at %zu: the optimal parse's stream fails: %s\n", r.file.c_str(), r.offset, fault);
    return false;
  }
  if (diff && r.optimum < r.level9) print_token_diff(m, tokens_of(level9_bytes, m.n), s.parse(), r.file, r.offset);
  return true;
}

bool run_blocks(const std::string& name, const std::vector<std::uint8_t>& data, const block_plan& plan,
                std::vector<block_result>& results) {
  for (const std::size_t size : plan.sizes) {
    // The blocks' offsets and lengths: evenly spaced, or one after another.
    std::vector<std::pair<std::size_t, std::size_t>> cuts;
    if (plan.range) {
      // A last piece shorter than size is kept if it has at least min_plain_size bytes. plan.to
      // must not exceed the data's size.
      for (std::size_t at = plan.from; at + zpk::min_plain_size <= plan.to; at += size)
        cuts.emplace_back(at, std::min(size, plan.to - at));
    } else if (data.size() >= size) {
      for (std::size_t j = 0; j < plan.per_file; ++j)
        cuts.emplace_back((data.size() - size) * (2 * j + 1) / (2 * plan.per_file), size);
    }
    for (const auto& [offset, length] : cuts) {
      block_result r;
      r.file = name;
      // The nominal size, even for a shorter last piece, so that the tables count it in the right
      // row.
      r.size = size;
      r.offset = offset;
      const auto from = data.begin() + static_cast<std::ptrdiff_t>(offset);
      if (!run_block({from, from + static_cast<std::ptrdiff_t>(length)}, plan.max_states, r, plan.diff)) return false;
      if (plan.verbose) {
        std::printf("%s\t%zu\t%zu\t%zu\t%zu\t", r.file.c_str(), r.offset, length, r.level0, r.level9);
        if (r.solved) std::printf("%zu", r.optimum);
        else std::printf("not solved");
        std::printf("\t%zu\t%.3f\n", r.states, r.seconds);
        std::fflush(stdout);
      }
      results.push_back(r);
    }
  }
  return true;
}

void print_totals(const block_plan& plan, const std::vector<block_result>& results) {
  if (plan.verbose) std::printf("\n");
  std::printf("Sizes summed over the solved blocks; gap = level 9 over the optimum.\n\n");
  std::printf("| block bytes | solved | level 0 | level 9 | optimum | level 9 saves | optimum saves | gap | most states | seconds |\n");
  std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (const std::size_t size : plan.sizes) print_size_table(size, results);
  std::vector<std::string> files;
  // Files are listed in the order of their first result.
  for (const block_result& r : results)
    if (std::find(files.begin(), files.end(), r.file) == files.end()) files.push_back(r.file);
  if (files.size() > 1) {
    std::printf("\n| file | block bytes | solved | level 0 | level 9 | optimum | level 9 saves | optimum saves | gap | most states | seconds |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const std::string& file : files)
      for (const std::size_t size : plan.sizes) print_size_table(size, results, &file);
  }
}

bool key_agrees_with_enumeration(const std::string& name, const std::vector<std::uint8_t>& data, std::size_t& blocks) {
  for (std::size_t size = 10; size <= 24; size += 2) {
    // Even sizes only, and at most 100 offsets for each; blocks adds up over calls.
    for (std::size_t at = 0; at + size <= data.size() && at < 61 * 100; at += 61) {
      const block_model m({data.begin() + static_cast<std::ptrdiff_t>(at), data.begin() + static_cast<std::ptrdiff_t>(at + size)});
      const std::uint32_t known = parse_bits(greedy_parse(m));
      exact_search keyed(m, 1u << 30);
      exact_search every(m, 1u << 30, false);
      const std::uint32_t a = keyed.solve(known), b = every.solve(known);
      ++blocks;
      if (a != b) {
        std::fprintf(stderr, "zpk_optimum: %s at %zu, %zu bytes: %u bits with the state key, %u by enumeration\n", name.c_str(), at, size, a, b);
        return false;
      }
    }
  }
  return true;
}

}  // namespace optimum
