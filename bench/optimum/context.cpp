#include "context.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "level9.h"
#include "model.h"
#include "search.h"
#include "stream.h"

namespace optimum {

namespace {

// In context (-c): the whole file's table as a parse of it leaves it, tokens
// applied one at a time on the file's own bytes, each checked to decode.
struct file_table {
  const std::vector<std::uint8_t>& d;
  std::uint32_t n;
  std::vector<std::uint32_t> table = std::vector<std::uint32_t>(zpk::htable_entries, 0);

  explicit file_table(const std::vector<std::uint8_t>& data) : d(data), n(static_cast<std::uint32_t>(data.size())) {}
  std::uint32_t ctx(std::uint32_t q) const { return std::uint32_t{d[q - 2]} << 8 | d[q - 1]; }
  // How far a prediction from m holds at q, at most to `end` (the tail
  // counted as the one byte tail_byte).
  std::uint32_t holds(std::uint32_t m, std::uint32_t q, std::uint32_t end) const {
    if (q == n) return d[m] == zpk::tail_byte ? 1 : 0;
    std::uint32_t k = 0;
    while (q + k < end && d[m + k] == d[q + k]) ++k;
    return k;
  }
  // Applies t at p; the next position, or 0 when t does not decode there.
  std::uint32_t apply(std::uint32_t p, token t) {
    if (p >= n) return 0;
    if (t.k != kind::match) table[ctx(p)] = p;
    if (t.k == kind::pair) {
      table[ctx(p + 1)] = p + 1;
      return p + 2;
    }
    // A match reads its context's entry before it enters p there.
    const std::uint32_t q = t.k == kind::match ? p : p + 1;
    const std::uint32_t m = table[ctx(q)];
    table[ctx(q)] = q;
    return holds(m, q, n) > t.extra ? q + 1 + t.extra : 0;
  }
  // Whether t decodes at p, the table left as it is.
  bool decodes(std::uint32_t p, token t) const {
    if (t.k == kind::pair) return true;
    const std::uint32_t m = t.k == kind::match ? table[ctx(p)] : ctx(p + 1) == ctx(p) ? p : table[ctx(p + 1)];
    return holds(m, t.k == kind::match ? p : p + 1, n) > t.extra;
  }
  // The standard packer's token at p.
  token greedy(std::uint32_t p) const {
    const std::uint32_t run = holds(table[ctx(p)], p, n);
    if (run > 0) return {kind::match, run - 1};
    const std::uint32_t m2 = ctx(p + 1) == ctx(p) ? p : table[ctx(p + 1)];
    const std::uint32_t lm = holds(m2, p + 1, n);
    return lm > 0 ? token{kind::literal_match, lm - 1} : token{kind::pair, 0};
  }
};

// The block [s, e) of data as a model in context: its bytes with the two
// before it (and one more, so that its first position is 3 as for a block
// alone), the run each position's context entry offers from the table t.
block_model context_block(const std::vector<std::uint8_t>& data, const file_table& t, std::uint32_t s, std::uint32_t e) {
  block_model m({data.begin() + (s - 3), data.begin() + std::min<std::size_t>(e, data.size())});
  m.tail_end = e >= data.size();
  m.from_table.assign(m.n + 1, 0);
  for (std::uint32_t q = 3; q <= m.n; ++q) {
    const std::uint32_t at = s - 3 + q;
    m.from_table[q] = t.holds(t.table[t.ctx(at)], at, e);
  }
  return m;
}

// What the exact search made of a block in context: its least bits, or
// no_cost when it gave up; that parse, when it costs no more than the bits
// it was given to beat; and the states and seconds it took.
struct solved_block {
  std::uint32_t bits = no_cost;
  std::vector<token> parse;
  std::size_t states = 0;
  double seconds = 0;
};

// Solves the block [s, e) from the table t, to beat a parse of `known` bits,
// within max_states states and max_seconds seconds (0: no limit).
solved_block solve_in_context(const std::vector<std::uint8_t>& data, const file_table& t, std::uint32_t s,
                              std::uint32_t e, std::uint32_t known, std::size_t max_states, double max_seconds) {
  const block_model m = context_block(data, t, s, e);
  const auto t0 = std::chrono::steady_clock::now();
  exact_search search(m, max_states);
  search.give_up_after(t0, max_seconds);
  solved_block r;
  r.bits = search.solve(known);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.states = search.states();
  if (r.bits <= known) r.parse = search.parse();
  return r;
}

}  // namespace

bool run_context(const std::string& name, const std::vector<std::uint8_t>& data, std::size_t size, std::size_t from,
                 std::size_t to, std::size_t max_states, std::size_t max_block, double max_seconds) {
  std::vector<std::uint8_t> l9_stream;
  std::vector<token> l9;
  if (!level9_parse(name, data, l9_stream, l9)) return false;
  const auto n = static_cast<std::uint32_t>(data.size());
  std::vector<std::uint32_t> starts;  // of every token, and the end
  std::uint32_t all_bits = 0;
  {
    std::uint32_t p = 3;
    for (const token t : l9) {
      starts.push_back(p);
      p += covers(t);
      all_bits += token_bits(t);
    }
    starts.push_back(std::min(p, n));
  }
  const auto first_at = [&](std::size_t pos) {
    return static_cast<std::size_t>(std::lower_bound(starts.begin(), starts.end() - 1, pos) - starts.begin());
  };
  std::printf("%s: level 9 %zu bytes, %zu tokens, %u bits; blocks of %zu from %zu to %zu in context\n", name.c_str(),
              l9_stream.size(), l9.size(), all_bits, size, from, to);
  std::printf("# from\tbytes\tlevel 9 bits\toptimum bits\tgain\tstates\tseconds\n");
  file_table t(data);
  std::size_t done = 0;  // tokens of level 9 applied to t
  std::size_t blocks = 0, solved = 0;
  std::uint64_t l9_solved = 0, opt_solved = 0, l9_all = 0;
  double seconds = 0;
  for (std::size_t at = from; at < to; at += size) {
    const std::size_t i0 = first_at(std::max<std::size_t>(at, 3));
    const std::size_t i1 = at + size >= to && to >= n ? l9.size() : first_at(std::min(at + size, to));
    if (i1 <= i0) continue;
    while (done < i0) t.apply(starts[done], l9[done]), ++done;
    const std::uint32_t s = starts[i0], e = starts[i1];
    std::uint32_t l9_bits = 0;
    for (std::size_t i = i0; i < i1; ++i) l9_bits += token_bits(l9[i]);
    ++blocks;
    l9_all += l9_bits;
    std::printf("%u\t%u\t%u\t", s, e - s, l9_bits);
    if (e - s + 3 > max_block) {
      std::printf("too long\n");
      std::fflush(stdout);
      continue;
    }
    const solved_block found = solve_in_context(data, t, s, e, l9_bits, max_states, max_seconds);
    const std::uint32_t bits = found.bits;
    seconds += found.seconds;
    if (bits == no_cost) {
      std::printf("not solved\t\t%zu\t%.2f\n", found.states, found.seconds);
      std::fflush(stdout);
      continue;
    }
    // The check: level 9's tokens before the block, the optimum's in it and
    // the standard packer's after it make a stream that both unpackers read
    // back to the file.
    const std::vector<token>& opt = found.parse;
    std::vector<token> whole(l9.begin(), l9.begin() + static_cast<std::ptrdiff_t>(i0));
    file_table c(data);
    std::uint32_t p = 3;
    bool fits = true;
    for (const token k : whole) p = c.apply(p, k);
    for (const token k : opt) {
      whole.push_back(k);
      p = c.apply(p, k);
      if (p == 0) fits = false;
      if (!fits) break;
    }
    fits = fits && (e >= n ? p >= n : p == e) && parse_bits(opt) == bits;
    while (fits && p < n) {
      const token k = c.greedy(p);
      whole.push_back(k);
      p = c.apply(p, k);
      if (p == 0) fits = false;
    }
    if (!fits || bits > l9_bits || !decodes_to(emit(data, whole), data)) {
      std::fprintf(stderr, "zpk_optimum: %s at %u: the optimum's parse does not decode in context\n", name.c_str(), s);
      return false;
    }
    ++solved;
    l9_solved += l9_bits;
    opt_solved += bits;
    std::printf("%u\t%d\t%zu\t%.2f\n", bits, static_cast<int>(bits) - static_cast<int>(l9_bits), found.states, found.seconds);
    std::fflush(stdout);
  }
  std::printf("\n%s, blocks of %zu in context: %zu of %zu solved; level 9 %llu bits, optimum %llu bits, gain %llu bits "
              "(%.1f bytes); level 9 over all blocks %llu bits; %.0f s\n",
              name.c_str(), size, solved, blocks, static_cast<unsigned long long>(l9_solved),
              static_cast<unsigned long long>(opt_solved), static_cast<unsigned long long>(l9_solved - opt_solved),
              static_cast<double>(l9_solved - opt_solved) / 8, static_cast<unsigned long long>(l9_all), seconds);
  return true;
}

bool run_chained(const std::string& name, const std::vector<std::uint8_t>& data, std::size_t size,
                 std::size_t max_states, std::size_t max_block, double max_seconds, bool keep_rest) {
  std::vector<std::uint8_t> l9_stream;
  std::vector<token> l9;
  if (!level9_parse(name, data, l9_stream, l9)) return false;
  const auto n = static_cast<std::uint32_t>(data.size());
  std::vector<int> l9_at(n + 2, -1);
  std::vector<std::uint32_t> ends;  // level 9's block ends
  {
    std::uint32_t p = 3;
    std::size_t next = size;
    for (std::size_t i = 0; i < l9.size(); ++i) {
      l9_at[p] = static_cast<int>(i);
      if (p >= next) {
        ends.push_back(p);
        while (next <= p) next += size;
      }
      p += covers(l9[i]);
    }
    ends.push_back(n);
  }
  file_table t(data);
  std::vector<token> whole;
  std::uint32_t p = 3, bits_all = 0;
  std::size_t blocks = 0, solved = 0, kept_out = 0;
  double seconds = 0;
  std::printf("%s: level 9 %zu bytes; blocks of %zu chained\n# from\tto\tbits\tby\tstates\tseconds\n", name.c_str(),
              l9_stream.size(), size);
  for (const std::uint32_t e : ends) {
    if (p >= e && e < n) continue;
    if (p >= n) break;
    ++blocks;
    std::vector<token> part;
    const char* by = "fallback";
    std::size_t states = 0;
    double took = 0;
    // Level 9's own tokens, where the parse so far meets them and they still
    // decode to the block's end: kept unless the optimum is smaller, so that
    // an equal parse does not move the table for nothing.
    std::vector<token> own;
    std::uint32_t own_bits = no_cost - 2;
    if (l9_at[p] >= 0) {
      file_table trial = t;
      std::uint32_t q = p, b = 0;
      for (std::size_t i = static_cast<std::size_t>(l9_at[p]); i < l9.size() && q < e && q != 0; ++i) {
        own.push_back(l9[i]);
        b += token_bits(l9[i]);
        q = trial.apply(q, l9[i]);
      }
      if (q != 0 && (q == e || (e >= n && q >= n))) own_bits = b;
      else own.clear();
    }
    if (e - p + 3 <= max_block) {
      const solved_block found = solve_in_context(data, t, p, e, own_bits, max_states, max_seconds);
      const std::uint32_t bits = found.bits;
      took = found.seconds;
      states = found.states;
      if (bits < own_bits) part = found.parse;
      // With -C -C the optimum is kept only where the rest of level 9's parse
      // still decodes after it, so that all it gains is gained.
      if (!part.empty() && keep_rest && !own.empty() && e < n) {
        file_table trial = t;
        std::uint32_t q = p;
        for (const token k : part) q = q == 0 ? 0 : trial.apply(q, k);
        for (std::size_t i = static_cast<std::size_t>(l9_at[e]); q != 0 && i < l9.size(); ++i) q = trial.apply(q, l9[i]);
        if (q == 0) {
          part.clear();
          ++kept_out;
        }
      }
      if (!part.empty()) by = "optimum";
      if (bits <= own_bits) ++solved;
    }
    if (part.empty() && !own.empty()) {
      part = own;
      by = "level 9";
    }
    seconds += took;
    const std::uint32_t from = p;
    std::uint32_t bits = 0;
    if (!part.empty()) {
      for (const token k : part) {
        whole.push_back(k);
        bits += token_bits(k);
        p = t.apply(p, k);
        if (p == 0) {
          std::fprintf(stderr, "zpk_optimum: %s at %u: a chained block's parse does not decode\n", name.c_str(), from);
          return false;
        }
      }
    } else {
      while (p < e) {
        token k = t.greedy(p);
        if (l9_at[p] >= 0 && t.decodes(p, l9[static_cast<std::size_t>(l9_at[p])])) k = l9[static_cast<std::size_t>(l9_at[p])];
        whole.push_back(k);
        bits += token_bits(k);
        p = t.apply(p, k);
      }
    }
    bits_all += bits;
    std::printf("%u\t%u\t%u\t%s\t%zu\t%.2f\n", from, p, bits, by, states, took);
    std::fflush(stdout);
  }
  const std::vector<std::uint8_t> stream = emit(data, whole);
  if (!decodes_to(stream, data) || stream.size() != zpk::min_packed_size + bits_all / 8) {
    std::fprintf(stderr, "zpk_optimum: %s: the chained parse's stream fails its check (%zu bytes, %u bits, ends at %u)\n",
                 name.c_str(), stream.size(), bits_all, p);
    return false;
  }
  std::printf("\n%s, blocks of %zu chained: %zu of %zu solved, %zu optima kept out; stream %zu bytes (%u bits) against level 9's %zu; %.0f s\n",
              name.c_str(), size, solved, blocks, kept_out, stream.size(), bits_all, l9_stream.size(), seconds);
  return true;
}

}  // namespace optimum
