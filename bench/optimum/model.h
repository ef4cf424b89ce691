// What the solver searches over: the tokens of a parse, what each costs, and
// one block with what the search asks of it again and again.
//
// Independent of the codec's own cost model on purpose: the solver measures
// the searching levels, so it states the format's costs again from the format
// rather than sharing the code it measures. What checks it against the codec
// instead: every parse it finds is written with the codec's own flag writer
// (stream.h) and read back to the input by both unpackers; the stream of a
// block packed alone, and the chained stream of -C, must come to 9 bytes plus
// an eighth of the bits counted here; the model's greedy parse must give
// zpk::pack's bytes on every block (run_block); and level 9's tokens, read
// back, must give level 9's stream again (level9_parse).
#pragma once

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "codec.h"

namespace optimum {

inline constexpr std::uint32_t no_cost = std::numeric_limits<std::uint32_t>::max();

enum class kind : std::uint8_t { pair, literal_match, match };

struct token {
  kind k;
  std::uint32_t extra;  // run extra; 0 for a pair
};

// Bits of a length code for run extra k, extension bytes counted as 8 each.
std::uint32_t len_code_bits(std::uint32_t k);
// Flag bits plus 8 per plain byte: what the token adds to the stream.
std::uint32_t token_bits(token t);
std::uint32_t parse_bits(const std::vector<token>& parse);
// The positions a token covers.
inline std::uint32_t covers(token t) { return (t.k == kind::match ? 1 : 2) + t.extra; }

// One block and what the search asks of it again and again.
struct block_model {
  std::vector<std::uint8_t> b;
  std::uint32_t n = 0;
  std::vector<std::uint16_t> lcp;       // n x n: bytes that agree from i and from j
  std::vector<std::uint32_t> next_occ;  // next later position of the same context, or n + 1

  // In context (-c): the run a lookup finds in each position's context entry
  // while the entry still holds what the file's earlier parse left there
  // (position 0 of the block stands for that entry), and whether the block
  // ends the file (else no token may reach past it).
  std::vector<std::uint32_t> from_table;
  bool tail_end = true;

  explicit block_model(std::vector<std::uint8_t> bytes);
  // Position n (the tail) has a context too: the block's last two bytes.
  std::uint32_t ctx(std::uint32_t q) const { return std::uint32_t{b[q - 2]} << 8 | b[q - 1]; }
  // How many bytes a prediction from m holds at q (m < q): the run covers at
  // most the block's end; at the tail, 1 when m predicts the tail byte.
  std::uint32_t holds(std::uint32_t m, std::uint32_t q) const {
    if (m == 0 && !from_table.empty()) return from_table[q];
    if (q == n) return tail_end && b[m] == zpk::tail_byte ? 1 : 0;
    return lcp[std::size_t{m} * n + q];
  }
};

// The standard packer's choices in the same model.
std::vector<token> greedy_parse(const block_model& m);

}  // namespace optimum
