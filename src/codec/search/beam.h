// The re-coding beam: after the sweeps, level 9 re-codes the parse a piece
// at a time, each with a small beam search over every valid token
// (recode_piece), which finds the changes of several tokens together that
// no single change reaches; then once more in pieces twice as long, for
// changes that lie farther apart. Uses trial.h.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "search.h"
#include "trial.h"

namespace zpk {
namespace {

// A sweep changes one token at a time, and keeps a change only when it pays
// by itself: a better parse that needs several tokens changed together, each
// of which costs alone, is never reached (a run ended early whose entry pays
// only once a later token is a pair, say). So once the sweeps are done, the
// parse is re-coded piece by piece: a beam search over every token that
// is valid with the exact table, from the table as the stream leaves it at
// the piece's start up to a token boundary of the current parse. At each
// position it keeps the beam_width cheapest partial parses that leave
// different tables, and always the current parse's own, so that it never
// finds worse; a partial parse that has spent more than the current parse
// by then is not followed. The cheapest that reaches the end, if it costs
// less there than the current parse, is tried as one change, the tokens
// after it following the current parse (trial_of), and kept if that pays.
// A few of the partial parses are enough: most pieces have none better.

inline std::uint64_t position_hash(pos_t p) {
  std::uint64_t x = p + 0x9E3779B97F4A7C15u;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
  return x ^ (x >> 31);
}

// Puts a partial parse among those that end at `offset` from the piece's
// start): in place of one that leaves the same table if it is cheaper, else
// in a free place, else in place of the dearest if it is cheaper.
void beam_offer(search& s, std::size_t offset, const beam_node& node) {
  const std::size_t width = s.set.beam_width;
  beam_node* b = s.beam + offset * width;
  std::uint32_t& n = s.beam_count[offset];
  for (std::uint32_t i = 0; i < n; ++i) {
    if (b[i].entered == node.entered) {
      if (node.cost < b[i].cost) b[i] = node;
      return;
    }
  }
  if (n < width) {
    b[n++] = node;
    return;
  }
  std::uint32_t dearest = n;
  for (std::uint32_t i = 0; i < n; ++i)
    if (!b[i].current && (dearest == n || b[i].cost > b[dearest].cost)) dearest = i;
  if (dearest < n && (node.current || node.cost < b[dearest].cost)) b[dearest] = node;
}

// The tokens of a node's parse, in order, into beam_chain; returns how many.
std::size_t chain_of(search& s, std::int32_t i) {
  std::size_t n = 0;
  for (; s.beam[i].parent >= 0; i = s.beam[i].parent) s.beam_chain[n++] = s.beam[i].t;
  std::reverse(s.beam_chain, s.beam_chain + n);
  return n;
}

// The entry of slot as a partial parse leaves it: the latest position that
// its tokens entered there, or the table's entry where the piece starts.
// The tokens are walked back from the last; a piece is short.
std::uint32_t beam_value(const search& s, std::int32_t node, std::uint32_t slot, pos_t q0) {
  for (; s.beam[node].parent >= 0; node = s.beam[node].parent) {
    const beam_node& b = s.beam[node];
    if (enters_two(b.t) && s.beam_slot[b.start + 1] == slot) return static_cast<std::uint32_t>(q0 + b.start + 1);
    if (s.beam_slot[b.start] == slot) return static_cast<std::uint32_t>(q0 + b.start);
  }
  return s.tab[slot].value;
}

// The children of a partial parse that ends at p: every token valid there,
// with the table as the parse leaves it, that ends by `end`, with every run
// extra up to 10 and the four longest.
void beam_expand(search& s, pos_t q0, pos_t p, pos_t end, std::int32_t parent) {
  const beam_node& from = s.beam[parent];
  const auto offset = static_cast<std::uint32_t>(p - q0);
  const token own = s.beam_current[offset];
  const auto offer = [&](token t) {
    std::uint64_t entered = from.entered + position_hash(p);
    if (enters_two(t)) entered += position_hash(p + 1);
    const bool current = from.current && same_token(t, own);
    beam_offer(s, static_cast<std::size_t>(p + covered(t) - q0),
               {from.cost + cost_bits(t), entered, parent, offset, t, current});
  };
  const auto runs = [&](pos_t longest, std::uint8_t kind) {
    for (pos_t n = 0; n <= longest; ++n) {
      if (n > 10 && n + 3 < longest) n = longest - 3;
      offer(token{static_cast<std::uint32_t>(n), kind});
    }
  };
  if (p + 2 <= end) offer(token{0, pair_kind});
  const std::uint32_t s1 = s.beam_slot[offset];
  const pos_t x1 = std::min(extent(s, beam_value(s, parent, s1, q0), p), end - p);
  if (x1 > 0) runs(x1 - 1, match_kind);
  if (p + 2 <= end) {
    // The literal-match's prediction is read once p is entered.
    const std::uint32_t s2 = s.beam_slot[offset + 1];
    const pos_t m2 = s2 == s1 ? p : beam_value(s, parent, s2, q0);
    const pos_t x2 = std::min(extent(s, m2, p + 1), end - p - 1);
    if (x2 > 0) runs(x2 - 1, literal_match_kind);
  }
}

// Re-codes the piece of the current parse from q (toks[head]) on, the
// table being as the stream leaves it there, and notes where the next one
// may start. Returns the number of tokens of the change found, left in
// beam_chain, with its change in bits in delta (negative); 0 when none pays,
// or where the current parse has no boundary between beam_span and twice as
// many bytes on (a long run), or comes near the input's end.
std::size_t recode_piece(search& s, pos_t q, pos_t length, std::int64_t& delta) {
  s.beam_next = q + length;
  std::size_t k = s.head;
  pos_t end = q;
  std::int64_t current = 0;
  bool runs = false;
  while (k < s.ntoks && end < q + length && end - q < 2 * length) {
    runs = runs || s.toks[k].kind != pair_kind;
    s.beam_current[end - q] = s.toks[k];
    current += cost_bits(s.toks[k]);
    const pos_t next = end + covered(s.toks[k++]);
    // What the current parse has spent once it passes each offset.
    for (pos_t o = end + 1; o <= next && o - q <= 2 * length; ++o) s.beam_bound[o - q] = current;
    end = next;
  }
  s.beam_bound[0] = 0;
  s.beam_next = end;
  // Where the current parse is nothing but pairs, the predictions fail
  // nearly everywhere, and a cheaper parse is too rare to look for.
  if (end < q + length || end - q > 2 * length || end >= s.raw || !runs) return 0;
  const std::size_t offsets = static_cast<std::size_t>(end - q) + 1;
  std::fill_n(s.beam_count, offsets, std::uint32_t{0});
  s.beam[0] = {0, 0, -1, 0, token{}, true};
  s.beam_count[0] = 1;
  const std::size_t width = s.set.beam_width;
  for (std::size_t offset = 0; offset < offsets; ++offset) s.beam_slot[offset] = slot_of(s, q + offset);
  for (std::size_t offset = 0; offset + 1 < offsets; ++offset)
    for (std::uint32_t i = 0; i < s.beam_count[offset]; ++i) {
      // A parse that has spent more than the current one by here is not
      // followed further.
      const auto node = static_cast<std::int32_t>(offset * width + i);
      if (s.beam[node].cost > s.beam_bound[offset]) continue;
      beam_expand(s, q, q + offset, end, node);
    }
  // The cheapest parses that reach the end, tried as one change each.
  const std::size_t base = (offsets - 1) * width;
  const std::uint32_t reached = s.beam_count[offsets - 1];
  std::uint32_t order[max_beam_width];
  for (std::uint32_t i = 0; i < reached; ++i) order[i] = i;
  std::sort(order, order + reached, [&](std::uint32_t a, std::uint32_t b) {
    const beam_node& x = s.beam[base + a];
    const beam_node& y = s.beam[base + b];
    return x.cost != y.cost ? x.cost < y.cost : x.entered < y.entered;
  });
  std::int32_t chosen = -1;
  delta = 0;
  for (std::uint32_t i = 0; i < reached && i < beam_tries; ++i) {
    const auto node = static_cast<std::int32_t>(base + order[i]);
    if (s.beam[node].cost >= current) break;
    const std::size_t n = chain_of(s, node);
    // A first look with a short horizon, as for a single change; one that
    // ended before its horizon is the full look's answer already.
    std::int64_t d = rejected;
    if (s.set.first_look < s.set.horizon) {
      const trial_result r = trial_of(s, trial_plan{s.beam_chain, n, s.set.first_look, trial_form{}, false, false}, q);
      if (r.delta >= 0) continue;
      d = r.horizon_reached ? rejected : r.delta;
    }
    if (d == rejected) d = trial_of(s, trial_plan{s.beam_chain, n, s.set.horizon, trial_form{}, false, false}, q).delta;
    if (d < delta) {
      delta = d;
      chosen = node;
    }
  }
  return chosen < 0 ? 0 : chain_of(s, chosen);
}

}  // namespace
}  // namespace zpk
