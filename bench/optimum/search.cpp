#include "search.h"

#include <algorithm>

namespace optimum {

namespace {

// A lower bound on the bits from each position to the end: the best parse
// when every lookup could find any earlier position of its context (or 0),
// whichever predicts longest, as if the table kept them all.
std::vector<std::uint32_t> oracle_bound(const block_model& m) {
  std::vector<std::uint32_t> longest(m.n + 1, 0);
  std::vector<std::uint32_t> last(zpk::htable_entries, 0);
  std::vector<std::uint32_t> prev(m.n + 1, 0);
  for (std::uint32_t q = 3; q <= m.n; ++q) {
    std::uint32_t best = m.holds(0, q);
    for (std::uint32_t x = last[m.ctx(q)]; x != 0; x = prev[x]) best = std::max(best, m.holds(x, q));
    longest[q] = best;
    prev[q] = last[m.ctx(q)];
    last[m.ctx(q)] = q;
  }
  std::vector<std::uint32_t> bound(m.n + 2, 0);
  for (std::uint32_t p = m.n; p-- > 3;) {
    std::uint32_t b = 17 + bound[p + 2];
    for (std::uint32_t k = 0; k < longest[p + 1]; ++k)
      b = std::min(b, token_bits({kind::literal_match, k}) + bound[p + 2 + k]);
    for (std::uint32_t k = 0; k < longest[p]; ++k)
      b = std::min(b, token_bits({kind::match, k}) + bound[p + 1 + k]);
    bound[p] = b;
  }
  return bound;
}

}  // namespace

exact_search::exact_search(const block_model& m, std::size_t max_states, bool reuse)
    : m_(m), max_states_(max_states), reuse_(reuse), bound_(oracle_bound(m)), table_(zpk::htable_entries, 0) {
  for (std::uint32_t q = 3; q <= m_.n; ++q) sig_.add(q, seen_at(q));
}

std::uint32_t exact_search::solve(std::uint32_t known) {
  const std::uint32_t c = cost_from(3, known + 1);
  return aborted_ ? no_cost : c;
}

void exact_search::give_up_after(std::chrono::steady_clock::time_point start, double seconds) {
  if (seconds > 0)
    give_up_at(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds)));
}

std::vector<token> exact_search::parse() {
  std::vector<token> out;
  std::fill(table_.begin(), table_.end(), 0);
  sig_ = {};
  for (std::uint32_t q = 3; q <= m_.n; ++q) sig_.add(q, seen_at(q));
  for (std::uint32_t p = 3; p < m_.n;) {
    const signature key = keyed(p);
    const memo::slot* s = memo_.find(key.a, key.b);
    if (s == nullptr || !s->exact) return {};
    out.push_back(s->best);
    p = take(p, s->best);
  }
  return out;
}

signature exact_search::keyed(std::uint32_t p) const {
  signature k = sig_;
  k.add(p, 0xFFFFFFFFu);  // the position itself, so that equal tables at two positions differ
  if (k.a == 0 && k.b == 0) k.a = 1;
  return k;
}

// Enters x into its context and moves the signature's terms of the later
// positions of that context (from `from` on) to what they now see.
void exact_search::enter(std::uint32_t x, std::uint32_t from) {
  const std::uint32_t c = m_.ctx(x);
  for (std::uint32_t q = m_.next_occ[x]; q <= m_.n; q = m_.next_occ[q])
    if (q >= from) sig_.sub(q, seen_at(q));
  table_[c] = x;
  for (std::uint32_t q = m_.next_occ[x]; q <= m_.n; q = m_.next_occ[q])
    if (q >= from) sig_.add(q, seen_at(q));
}

// Applies one token at p to the table and the signature; the next position.
std::uint32_t exact_search::take(std::uint32_t p, token t) {
  const std::uint32_t next = p + covers(t);
  for (std::uint32_t q = p; q < next && q <= m_.n; ++q) sig_.sub(q, seen_at(q));
  enter(p, next);
  if (t.k != kind::match) enter(p + 1, next);
  return next;
}

// The bits of t and of the best parse after it, when below limit; else
// some value of at least limit.
std::uint32_t exact_search::try_token(std::uint32_t p, token t, std::uint32_t limit) {
  const std::uint32_t bits = token_bits(t);
  // The check of the state key enumerates without the bound, so that it
  // checks the bound too.
  const std::uint32_t at_least_after = reuse_ ? bound_at(p + covers(t)) : 0;
  if (bits + at_least_after >= limit) return limit;
  const std::uint32_t c1 = m_.ctx(p);
  const std::uint32_t c2 = m_.ctx(p + 1);
  const std::uint32_t old1 = table_[c1], old2 = table_[c2];
  const signature old_sig = sig_;
  const std::uint32_t next = take(p, t);
  const std::uint32_t rest = cost_from(next, limit - bits);
  table_[c2] = old2;
  table_[c1] = old1;
  sig_ = old_sig;
  return rest + bits;
}

// The least bits from p on when below limit (and then exact in the memo);
// otherwise a lower bound of at least limit.
std::uint32_t exact_search::cost_from(std::uint32_t p, std::uint32_t limit) {
  if (p >= m_.n) return 0;
  if (deadline_ && (++calls_ & 0x3FF) == 0 && std::chrono::steady_clock::now() > *deadline_) aborted_ = true;
  if (aborted_) return limit;
  const signature key = keyed(p);
  if (reuse_) {
    if (const memo::slot* s = memo_.find(key.a, key.b)) {
      if (s->exact || s->cost >= limit) return s->cost;
    }
  }
  if (memo_.used >= max_states_) {
    aborted_ = true;
    return limit;
  }

  std::uint32_t best = limit;
  token best_token{kind::pair, 0};
  const auto consider = [&](token t) {
    const std::uint32_t c = try_token(p, t, best);
    if (c < best) {
      best = c;
      best_token = t;
    }
  };
  // The match's prediction is read before p is entered; the literal-match's
  // after, so when p and p + 1 share a context it is p. Longest runs
  // first: they find a good bound soonest.
  const std::uint32_t match_len = m_.holds(table_[m_.ctx(p)], p);
  const std::uint32_t q = p + 1;
  const std::uint32_t lm_from = m_.ctx(q) == m_.ctx(p) ? p : table_[m_.ctx(q)];
  const std::uint32_t lm_len = m_.holds(lm_from, q);
  for (std::uint32_t k = match_len; k-- > 0;) consider({kind::match, k});
  for (std::uint32_t k = lm_len; k-- > 0;) consider({kind::literal_match, k});
  if (p + 1 < m_.n || m_.tail_end) consider({kind::pair, 0});
  if (aborted_) return limit;
  const bool exact = best < limit;
  if (reuse_) memo_.put({key.a, key.b, exact ? best : limit, exact, best_token});
  return exact ? best : limit;
}

}  // namespace optimum
