// The exact search: branch and bound with memoisation on equal states. The bound on
// what a parse from a position can still save is the best parse from there
// with a table that remembers every earlier position of each context; the
// first bound is the greedy parse. Two tables at the same position have
// the same future when every later position q would see the same thing in the
// entry of its context: how many bytes the prediction there holds (capped by
// the block's end; at the tail, whether it predicts 0). Only the first later
// lookup of a context reads its entry, so this covers every entry that can
// matter. States are keyed by two independent 64-bit sums of hashes of those
// (q, length) pairs, kept up to date as the table changes; a collision of
// both sums is the only way a result could be wrong, about states^2 / 2^128.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "memo.h"
#include "model.h"

namespace optimum {

// The table and the state's signature as a parse goes forward; both are put
// back as the search returns.
class exact_search {
 public:
  // Without reuse the search enumerates every parse: only for checking the
  // state key on tiny blocks.
  exact_search(const block_model& m, std::size_t max_states, bool reuse = true);

  // The least bits of tokens from position 3 on, given a parse of `known`
  // bits, or no_cost when the search needed more than max_states states.
  std::uint32_t solve(std::uint32_t known);
  std::size_t states() const { return memo_.used; }
  // Gives up (as for too many states) once the clock passes this.
  void give_up_at(std::chrono::steady_clock::time_point t) { deadline_ = t; }
  // Gives up `seconds` after `start`; 0 sets no limit.
  void give_up_after(std::chrono::steady_clock::time_point start, double seconds);

  // The optimal parse, replayed from the memo.
  std::vector<token> parse();

 private:
  std::uint32_t seen_at(std::uint32_t q) const { return m_.holds(table_[m_.ctx(q)], q); }
  signature keyed(std::uint32_t p) const;
  void enter(std::uint32_t x, std::uint32_t from);
  std::uint32_t take(std::uint32_t p, token t);
  std::uint32_t bound_at(std::uint32_t p) const { return p >= m_.n ? 0 : bound_[p]; }
  std::uint32_t try_token(std::uint32_t p, token t, std::uint32_t limit);
  std::uint32_t cost_from(std::uint32_t p, std::uint32_t limit);

  const block_model& m_;
  std::size_t max_states_;
  bool reuse_;
  bool aborted_ = false;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  std::uint64_t calls_ = 0;
  std::vector<std::uint32_t> bound_;
  std::vector<std::uint32_t> table_;
  signature sig_;
  memo memo_;
};

}  // namespace optimum
