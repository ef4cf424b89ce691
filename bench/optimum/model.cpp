/*
 * Prices tokens in bits and builds the tables and the greedy parse that a block's analysis starts
 * from. The costs follow the stream's layout of flag bits, whole bytes and a length code.
 * block_model precomputes match lengths and context links, and greedy_parse replays the packer's
 * first choice at each position.
 */
#include "model.h"

namespace optimum {

std::uint32_t len_code_bits(std::uint32_t k) {
  if (k == 0) return 1;
  if (k <= 3) return 3;
  if (k < zpk::ext_base) return 6;
  // One extension byte serves up to ext_base + 254, 14 bits in all; ext_base + 255 needs a second,
  // 22 bits.
  return 6 + 8 * (1 + (k - zpk::ext_base) / 255);
}

std::uint32_t token_bits(token t) {
  switch (t.k) {
    case kind::pair: return 1 + 16;
    case kind::literal_match: return 2 + 8 + len_code_bits(t.extra);
    case kind::match: return 2 + len_code_bits(t.extra);
  }
  return no_cost;
}

std::uint32_t parse_bits(const std::vector<token>& parse) {
  std::uint32_t bits = 0;
  for (const token t : parse) bits += token_bits(t);
  return bits;
}

block_model::block_model(std::vector<std::uint8_t> bytes) : b(std::move(bytes)), n(static_cast<std::uint32_t>(b.size())) {
  lcp.assign(std::size_t{n} * n, 0);
  // Runs backwards because each entry extends the one for i + 1 and j + 1.
  for (std::uint32_t i = n; i-- > 0;)
    for (std::uint32_t j = n; j-- > 0;)
      if (b[i] == b[j]) lcp[std::size_t{i} * n + j] = static_cast<std::uint16_t>(1 + (i + 1 < n && j + 1 < n ? lcp[std::size_t{i + 1} * n + j + 1] : 0));
  // n + 1 means that no later position shares the context.
  next_occ.assign(n + 1, n + 1);
  std::vector<std::uint32_t> last(zpk::htable_entries, n + 1);
  for (std::uint32_t q = n + 1; q-- > 3;) {
    next_occ[q] = last[ctx(q)];
    last[ctx(q)] = q;
  }
}

std::vector<token> greedy_parse(const block_model& m) {
  std::vector<std::uint32_t> table(zpk::htable_entries, 0);
  std::vector<token> out;
  for (std::uint32_t p = 3; p < m.n;) {
    const std::uint32_t m1 = table[m.ctx(p)];
    // Must precede the lookup for p + 1, which finds p when both contexts are equal.
    table[m.ctx(p)] = p;
    const std::uint32_t run = m.holds(m1, p);
    if (run > 0) {
      out.push_back({kind::match, run - 1});
      p += run;
      continue;
    }
    const std::uint32_t m2 = table[m.ctx(p + 1)];
    table[m.ctx(p + 1)] = p + 1;
    const std::uint32_t lm = m.holds(m2, p + 1);
    out.push_back(lm > 0 ? token{kind::literal_match, lm - 1} : token{kind::pair, 0});
    p += 2 + (lm > 0 ? lm - 1 : 0);
  }
  return out;
}

}  // namespace optimum
