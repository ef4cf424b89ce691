// The solver on blocks packed alone: each block cut from a file is packed as
// a whole input of its own and solved from an empty table, beside level 0 and
// level 9 on the same block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace optimum {

struct block_result {
  std::string file;
  std::size_t offset = 0, size = 0, level0 = 0, level9 = 0, optimum = 0, states = 0;
  double seconds = 0;
  bool solved = false;
};

// Where the blocks of a file are cut and how each is solved.
struct block_plan {
  std::vector<std::size_t> sizes;
  std::size_t per_file = 2;  // blocks of each size, evenly spaced
  bool range = false;        // else one after another over [from, to)
  std::size_t from = 0, to = 0;
  std::size_t max_states = 20'000'000;
  bool verbose = false;  // -v: a line per block
  bool diff = false;     // -t: level 9's parse beside the optimum's
};

// Solves one block; false (after saying why) when a check fails.
bool run_block(const std::vector<std::uint8_t>& plain, std::size_t max_states, block_result& r, bool diff = false);

// Solves every block of the plan in the file, adding each to results; false
// when a check fails.
bool run_blocks(const std::string& name, const std::vector<std::uint8_t>& data, const block_plan& plan,
                std::vector<block_result>& results);

// The totals over the solved blocks: a Markdown table per size, and one per
// file and size when there are several files.
void print_totals(const block_plan& plan, const std::vector<block_result>& results);

// -x: the state key against plain enumeration: every block of 10 to 24 bytes
// starting at a multiple of 61 in data must give the same least cost both
// ways. False on the first disagreement.
bool key_agrees_with_enumeration(const std::string& name, const std::vector<std::uint8_t>& data, std::size_t& blocks);

}  // namespace optimum
