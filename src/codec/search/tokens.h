// The tokens of a parse and what each adds to the stream, in bits: the costs
// by which every trial of the search is scored. Uses the format's constants
// and the channel's own length patterns (channel.h), nothing of the search.
#pragma once

#include <cstdint>

#include "channel.h"
#include "codec.h"

namespace zpk {
namespace {

using pos_t = std::uint64_t;  // positions reach raw + 1, one past 32 bits' reach

enum : std::uint8_t { pair_kind, literal_match_kind, match_kind };

// A token of a parse; its position follows from the tokens before it.
struct token {
  std::uint32_t n;  // run extra; 0 for a pair
  std::uint8_t kind;
};

inline bool same_token(token a, token b) { return a.kind == b.kind && a.n == b.n; }

inline pos_t covered(token t) {
  if (t.kind == pair_kind) return 2;
  return (t.kind == literal_match_kind ? 2 : 1) + pos_t{t.n};
}

// Bits of a run's length code, as the channel writes it (len_code),
// extension bytes counted as eight bits each.
inline std::int64_t run_bits(std::uint32_t n) {
  if (n < ext_base) return len_patterns[n].count;
  return len_escape_count + 8 * (1 + std::int64_t{(n - ext_base) / ext_continue});
}

// Flag bits plus eight bits per plain byte: what a token adds to the stream.
inline std::int64_t cost_bits(token t) {
  if (t.kind == pair_kind) return 17;
  return (t.kind == literal_match_kind ? 10 : 2) + run_bits(t.n);
}

}  // namespace
}  // namespace zpk
