// The smallest packed size that any valid parse reaches on small blocks, to
// show how far the searching levels are from what the format allows.
//
//   zpk_optimum [-s SIZES] [-k BLOCKS | -r FROM:TO] [-m MAX_STATES] [-v | -t] FILE...
//   zpk_optimum -c [-s SIZES] [-r FROM:TO] [-m MAX_STATES] [-T SECONDS] FILE...
//   zpk_optimum -x FILE...
//
// From each FILE, BLOCKS blocks (default 2) of each size in SIZES (default
// 256,512,1024) are cut at evenly spaced offsets, and each block is packed on
// its own as a whole input: the header, positions 0 to 2 verbatim, tokens from
// position 3. With -r, the bytes FROM to TO (TO excluded) are cut instead into
// consecutive blocks of each size, the last one shorter where the stretch
// ends (and left out below 8 bytes): a record array or a table measured
// whole, block by block. The search runs over every parse the unpacker reads: at each
// token a pair (also where a prediction holds), a literal-match or a match
// with any run extra for which the prediction holds, the table changing as
// the unpacker changes it. The end follows the standard packer's rule: the
// last token may cover the position one past the block only as a pair whose
// second byte is the tail byte 0, or as a literal-match of run extra 0 whose
// predicted byte is 0; no run extends past the block otherwise.
//
// Exact by branch and bound with memoisation on equal states. The bound on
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
// A block whose search needs more than MAX_STATES states (default 20,000,000)
// is reported as not solved. -x checks the key and the bound instead: on many
// tiny blocks of each FILE the search must find the same least cost as one
// that enumerates every parse (pruned only by the best found so far) without
// reusing any state.
//
// Every optimal parse is written out as a stream and decoded with
// zpk::reference_unpack and zpk::unpack; the greedy parse of the same model is
// written out too and must equal zpk::pack's bytes, which checks the model
// against the standard packer. Each block is also packed by zpk::pack (level
// 0) and zpk::pack_level at level 9. Prints a Markdown table per size and one
// per file and size, totals over the solved blocks; -v adds one tab-separated
// line per block:
//   FILE OFFSET SIZE LEVEL0 LEVEL9 OPTIMUM STATES SECONDS
// -t also sets level 9's parse beside the optimum's on each block where the
// optimum is smaller, in lines that begin with '#': the stretches where the
// two differ (positions in the block, the tokens of each: P a pair, Ln a
// literal-match and Mn a match of run extra n), what each costs there
// against level 9 ("local"), what it gains put alone into level 9's parse
// ("alone", the tokens after it kept where they still decode and the
// standard packer's choice elsewhere, up to the next boundary of level 9's
// parse), and every two stretches that gain together more than alone.
//
// -c measures in context: level 9 packs the whole file, its stream is read
// back as tokens, and the file (or FROM:TO) is cut into blocks of each size
// at the first token boundaries of that parse at or past each multiple of the
// size. Each block is solved exactly from the table that level 9's parse
// leaves at its start, its tokens ending where level 9's end (at the file's
// end, by the tail rule above), and set beside level 9's own tokens there, in
// bits. What a block's choices would change for the blocks after it is not
// counted. Every optimal parse is checked by a whole stream: level 9's tokens
// before the block, the optimum's in it and the standard packer's after it,
// read back to the file by both unpackers. -T gives up on a block after
// SECONDS (zero runs make every trial slow long before the states run out).
// -C chains the blocks instead into one parse of the whole file (run_chained).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec.h"

namespace {

constexpr std::uint32_t no_cost = std::numeric_limits<std::uint32_t>::max();

// Bits of a length code for run extra k, extension bytes counted as 8 each.
std::uint32_t len_code_bits(std::uint32_t k) {
  if (k == 0) return 1;
  if (k <= 3) return 3;
  if (k < zpk::ext_base) return 6;
  return 6 + 8 * (1 + (k - zpk::ext_base) / 255);
}

enum class kind : std::uint8_t { pair, literal_match, match };

struct token {
  kind k;
  std::uint32_t extra;  // run extra; 0 for a pair
};

std::uint32_t token_bits(token t) {
  switch (t.k) {
    case kind::pair: return 1 + 16;
    case kind::literal_match: return 2 + 8 + len_code_bits(t.extra);
    case kind::match: return 2 + len_code_bits(t.extra);
  }
  return no_cost;
}

std::uint64_t mix64(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15u;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
  return x ^ (x >> 31);
}

struct signature {
  std::uint64_t a = 0, b = 0;
  void add(std::uint32_t q, std::uint32_t len) {
    const std::uint64_t x = std::uint64_t{q} << 32 | len;
    a += mix64(x);
    b += mix64(x ^ 0x5851F42D4C957F2Du);
  }
  void sub(std::uint32_t q, std::uint32_t len) {
    const std::uint64_t x = std::uint64_t{q} << 32 | len;
    a -= mix64(x);
    b -= mix64(x ^ 0x5851F42D4C957F2Du);
  }
};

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

  explicit block_model(std::vector<std::uint8_t> bytes) : b(std::move(bytes)), n(static_cast<std::uint32_t>(b.size())) {
    lcp.assign(std::size_t{n} * n, 0);
    for (std::uint32_t i = n; i-- > 0;)
      for (std::uint32_t j = n; j-- > 0;)
        if (b[i] == b[j]) lcp[std::size_t{i} * n + j] = static_cast<std::uint16_t>(1 + (i + 1 < n && j + 1 < n ? lcp[std::size_t{i + 1} * n + j + 1] : 0));
    next_occ.assign(n + 1, n + 1);
    std::vector<std::uint32_t> last(zpk::htable_entries, n + 1);
    for (std::uint32_t q = n + 1; q-- > 3;) {
      next_occ[q] = last[ctx(q)];
      last[ctx(q)] = q;
    }
  }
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

// Open addressing from a state's key to what is known of its cost from there
// on: the least cost and the token that reaches it when exact, else a lower
// bound; the key's halves are never both 0.
struct memo {
  struct slot {
    std::uint64_t a, b;
    std::uint32_t cost;
    bool exact;
    token best;
  };
  std::vector<slot> slots = std::vector<slot>(1u << 16);
  std::size_t used = 0;

  slot* find(std::uint64_t a, std::uint64_t b) {
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = a & mask;; i = (i + 1) & mask) {
      if (slots[i].a == a && slots[i].b == b) return &slots[i];
      if (slots[i].a == 0 && slots[i].b == 0) return nullptr;
    }
  }
  void put(const slot& s) {
    if (slot* old = find(s.a, s.b)) {
      *old = s;
      return;
    }
    if (2 * (used + 1) > slots.size()) grow();
    const std::size_t mask = slots.size() - 1;
    std::size_t i = s.a & mask;
    while (slots[i].a != 0 || slots[i].b != 0) i = (i + 1) & mask;
    slots[i] = s;
    ++used;
  }
  void grow() {
    std::vector<slot> old(slots.size() * 2);
    old.swap(slots);
    used = 0;
    for (const slot& s : old)
      if (s.a != 0 || s.b != 0) put(s);
  }
};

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

// The table and the state's signature as a parse goes forward; both are put
// back as the search returns.
class exact_search {
 public:
  // Without reuse the search enumerates every parse: only for checking the
  // state key on tiny blocks.
  exact_search(const block_model& m, std::size_t max_states, bool reuse = true)
      : m_(m), max_states_(max_states), reuse_(reuse), bound_(oracle_bound(m)), table_(zpk::htable_entries, 0) {
    for (std::uint32_t q = 3; q <= m_.n; ++q) sig_.add(q, seen_at(q));
  }

  // The least bits of tokens from position 3 on, given a parse of `known`
  // bits, or no_cost when the search needed more than max_states states.
  std::uint32_t solve(std::uint32_t known) {
    const std::uint32_t c = cost_from(3, known + 1);
    return aborted_ ? no_cost : c;
  }
  std::size_t states() const { return memo_.used; }
  // Gives up (as for too many states) once the clock passes this.
  void give_up_at(std::chrono::steady_clock::time_point t) { deadline_ = t; }
  // Gives up `seconds` after `start`; 0 sets no limit.
  void give_up_after(std::chrono::steady_clock::time_point start, double seconds) {
    if (seconds > 0)
      give_up_at(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds)));
  }

  // The optimal parse, replayed from the memo.
  std::vector<token> parse() {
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

 private:
  std::uint32_t seen_at(std::uint32_t q) const { return m_.holds(table_[m_.ctx(q)], q); }

  signature keyed(std::uint32_t p) const {
    signature k = sig_;
    k.add(p, 0xFFFFFFFFu);  // the position itself, so that equal tables at two positions differ
    if (k.a == 0 && k.b == 0) k.a = 1;
    return k;
  }

  // Enters x into its context and moves the signature's terms of the later
  // positions of that context (from `from` on) to what they now see.
  void enter(std::uint32_t x, std::uint32_t from) {
    const std::uint32_t c = m_.ctx(x);
    for (std::uint32_t q = m_.next_occ[x]; q <= m_.n; q = m_.next_occ[q])
      if (q >= from) sig_.sub(q, seen_at(q));
    table_[c] = x;
    for (std::uint32_t q = m_.next_occ[x]; q <= m_.n; q = m_.next_occ[q])
      if (q >= from) sig_.add(q, seen_at(q));
  }

  // Applies one token at p to the table and the signature; the next position.
  std::uint32_t take(std::uint32_t p, token t) {
    const std::uint32_t next = p + (t.k == kind::match ? 1 : 2) + t.extra;
    for (std::uint32_t q = p; q < next && q <= m_.n; ++q) sig_.sub(q, seen_at(q));
    enter(p, next);
    if (t.k != kind::match) enter(p + 1, next);
    return next;
  }

  std::uint32_t next_of(std::uint32_t p, token t) const { return p + (t.k == kind::match ? 1 : 2) + t.extra; }
  std::uint32_t bound_at(std::uint32_t p) const { return p >= m_.n ? 0 : bound_[p]; }

  // The bits of t and of the best parse after it, when below limit; else
  // some value of at least limit.
  std::uint32_t try_token(std::uint32_t p, token t, std::uint32_t limit) {
    const std::uint32_t bits = token_bits(t);
    // The check of the state key enumerates without the bound, so that it
    // checks the bound too.
    const std::uint32_t at_least_after = reuse_ ? bound_at(next_of(p, t)) : 0;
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
  std::uint32_t cost_from(std::uint32_t p, std::uint32_t limit) {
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

// The standard packer's choices in the same model.
std::vector<token> greedy_parse(const block_model& m) {
  std::vector<std::uint32_t> table(zpk::htable_entries, 0);
  std::vector<token> out;
  for (std::uint32_t p = 3; p < m.n;) {
    const std::uint32_t m1 = table[m.ctx(p)];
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

std::uint32_t parse_bits(const std::vector<token>& parse) {
  std::uint32_t bits = 0;
  for (const token t : parse) bits += token_bits(t);
  return bits;
}

// Writes a parse of the whole of `plain` as a packed stream.
std::vector<std::uint8_t> emit(const std::vector<std::uint8_t>& plain, const std::vector<token>& parse) {
  const auto n = static_cast<std::uint32_t>(plain.size());
  std::vector<std::uint8_t> out(zpk::pack_capacity(n));
  out[0] = zpk::method_byte;
  for (int i = 0; i < 4; ++i) out[zpk::size_offset + i] = static_cast<std::uint8_t>(n >> (8 * i));
  std::memcpy(out.data() + zpk::plain_offset, plain.data(), zpk::header_plain);
  zpk::flag_writer w{};
  zpk::start_flags(w, out.data() + zpk::first_flag_offset);
  const auto byte_at = [&](std::uint32_t p) { return p < n ? plain[p] : zpk::tail_byte; };
  std::uint32_t p = 3;
  for (const token t : parse) {
    switch (t.k) {
      case kind::pair:
        zpk::put_bits(w, 0, 1);
        zpk::put_byte(w, byte_at(p));
        zpk::put_byte(w, byte_at(p + 1));
        p += 2;
        break;
      case kind::literal_match:
        zpk::put_bits(w, 1, 2);  // 1, then 0
        zpk::put_byte(w, byte_at(p));
        zpk::len_code(w, t.extra);
        p += 2 + t.extra;
        break;
      case kind::match:
        zpk::put_bits(w, 3, 2);
        zpk::len_code(w, t.extra);
        p += 1 + t.extra;
        break;
    }
  }
  zpk::store_flags(w);
  out.resize(static_cast<std::size_t>(w.cp - out.data()));
  return out;
}

std::vector<std::uint8_t> emit(const block_model& m, const std::vector<token>& parse) { return emit(m.b, parse); }

bool decodes_to(const std::vector<std::uint8_t>& stream, const std::vector<std::uint8_t>& plain) {
  std::vector<std::uint32_t> table(zpk::htable_entries);
  std::vector<std::uint8_t> out(zpk::unpack_capacity(static_cast<std::uint32_t>(plain.size())));
  for (auto unpack : {&zpk::reference_unpack, &zpk::unpack}) {
    const zpk::unpack_result u = unpack(stream.data(), stream.size(), out.data(), out.size(), table.data());
    if (u.st != zpk::status::ok || u.consumed != stream.size() || u.bufall != plain.size() ||
        std::memcmp(out.data(), plain.data(), plain.size()) != 0)
      return false;
  }
  return true;
}

std::size_t packed_size_at(const std::vector<std::uint8_t>& plain, int level, std::vector<std::uint8_t>* bytes = nullptr) {
  std::vector<std::uint32_t> table(zpk::htable_entries);
  std::vector<std::uint8_t> out(zpk::pack_capacity(plain.size()));
  const zpk::pack_result r = zpk::pack_level(plain.data(), plain.size(), out.data(), out.size(), table.data(), level);
  if (r.st != zpk::status::ok) return 0;
  out.resize(r.packed_size);
  if (bytes != nullptr) *bytes = out;
  return r.packed_size;
}

// The tokens of a packed stream of the block, as the unpacker reads them: for
// -t, which sets a packer's parse beside the optimum's.
std::vector<token> tokens_of(const std::vector<std::uint8_t>& stream, std::uint32_t n) {
  std::vector<token> out;
  zpk::flag_reader r{stream.data() + zpk::first_flag_offset, stream.data() + stream.size(), 0, 0, 0};
  zpk::start_reading_flags(r);
  std::uint32_t p = 3;
  while (p < n) {
    if (!zpk::get_bit(r)) return {};
    if (r.rbit == 0) {
      std::uint8_t v = 0;
      if (!zpk::get_byte(r, v) || !zpk::get_byte(r, v)) return {};
      out.push_back({kind::pair, 0});
      p += 2;
      continue;
    }
    if (!zpk::get_bit(r)) return {};
    const bool literal = r.rbit == 0;
    if (literal) {
      std::uint8_t v = 0;
      if (!zpk::get_byte(r, v)) return {};
    }
    std::uint64_t extra = 0;
    if (!zpk::len_decode(r, extra)) return {};
    out.push_back({literal ? kind::literal_match : kind::match, static_cast<std::uint32_t>(extra)});
    p += (literal ? 2 : 1) + static_cast<std::uint32_t>(extra);
  }
  return out;
}

std::uint32_t covers(token t) { return (t.k == kind::match ? 1 : 2) + t.extra; }

std::string token_text(token t) {
  char text[16];
  const char letter = t.k == kind::pair ? 'P' : t.k == kind::literal_match ? 'L' : 'M';
  if (t.k == kind::pair) std::snprintf(text, sizeof text, "%c", letter);
  else std::snprintf(text, sizeof text, "%c%u", letter, t.extra);
  return text;
}

// The bits of a parse with the table as the model keeps it, each token taken
// as given where it decodes; where one does not (an earlier change moved a
// prediction), the rest is the standard packer's choice until a token
// boundary of the given parse is met again, as a trial of the search goes.
// `changed` counts the positions where the result leaves the given parse.
std::uint32_t follow_bits(const block_model& m, const std::vector<token>& parse, std::uint32_t& changed) {
  std::vector<std::uint32_t> table(zpk::htable_entries, 0);
  std::vector<int> starts(m.n + 2, -1);
  {
    std::uint32_t p = 3;
    for (std::size_t i = 0; i < parse.size(); ++i) {
      starts[p] = static_cast<int>(i);
      p += covers(parse[i]);
    }
  }
  std::uint32_t bits = 0;
  changed = 0;
  for (std::uint32_t p = 3; p < m.n;) {
    const std::uint32_t m1 = table[m.ctx(p)];
    const std::uint32_t run1 = m.holds(m1, p);
    const std::uint32_t m2 = m.ctx(p + 1) == m.ctx(p) ? p : table[m.ctx(p + 1)];
    const std::uint32_t run2 = p + 1 <= m.n ? m.holds(m2, p + 1) : 0;
    token t{kind::pair, 0};
    bool own = false;
    if (starts[p] >= 0) {
      const token g = parse[static_cast<std::size_t>(starts[p])];
      own = g.k == kind::pair || (g.k == kind::match && run1 > g.extra) || (g.k == kind::literal_match && run2 > g.extra);
      if (own) t = g;
    }
    if (!own) {
      ++changed;
      if (run1 > 0) t = {kind::match, run1 - 1};
      else if (run2 > 0) t = {kind::literal_match, run2 - 1};
      // Ended at the given parse's last boundary it reaches.
      const std::uint32_t first = t.k == kind::match ? 1 : 2;
      if (t.k != kind::pair)
        for (std::uint32_t b = p + covers(t) - 1; b >= p + first; --b)
          if (starts[b] >= 0) {
            t.extra = b - p - first;
            break;
          }
    }
    table[m.ctx(p)] = p;
    if (t.k != kind::match) table[m.ctx(p + 1)] = p + 1;
    bits += token_bits(t);
    p += covers(t);
  }
  return bits;
}

// Sets the level 9 parse of a block beside the optimum's: the stretches where
// they differ, each with its bits in both, and what each stretch, and each
// two of them, gains when put alone into level 9's parse (the rest of that
// parse kept where it still decodes, follow_bits).
void print_token_diff(const block_model& m, const std::vector<token>& l9, const std::vector<token>& opt,
                      const std::string& file, std::size_t offset) {
  struct region {
    std::uint32_t from, to;
    std::size_t a0, a1, b0, b1;  // [a0, a1) of l9, [b0, b1) of opt
    int local;                   // opt's bits minus l9's
  };
  std::vector<region> regions;
  std::size_t i = 0, j = 0;
  std::uint32_t pa = 3, pb = 3;
  while (i < l9.size() || j < opt.size()) {
    if (pa == pb && i < l9.size() && j < opt.size() && l9[i].k == opt[j].k && l9[i].extra == opt[j].extra) {
      pa += covers(l9[i++]);
      pb += covers(opt[j++]);
      continue;
    }
    region r{pa, 0, i, 0, j, 0, 0};
    do {
      if (pa <= pb && i < l9.size()) {
        r.local -= static_cast<int>(token_bits(l9[i]));
        pa += covers(l9[i++]);
      } else {
        r.local += static_cast<int>(token_bits(opt[j]));
        pb += covers(opt[j++]);
      }
    } while (pa != pb && (i < l9.size() || j < opt.size()));
    r.to = pa;
    r.a1 = i;
    r.b1 = j;
    regions.push_back(r);
  }
  const std::uint32_t base = parse_bits(l9);
  std::printf("# %s at %zu: level 9 %u bits, optimum %u bits, %zu stretches differ\n", file.c_str(), offset, base,
              parse_bits(opt), regions.size());
  const auto spliced = [&](std::size_t x, std::size_t y) {
    std::vector<token> out;
    std::size_t k = 0;
    for (std::size_t r = 0; r < regions.size(); ++r) {
      if (r != x && r != y) continue;
      out.insert(out.end(), l9.begin() + static_cast<std::ptrdiff_t>(k), l9.begin() + static_cast<std::ptrdiff_t>(regions[r].a0));
      out.insert(out.end(), opt.begin() + static_cast<std::ptrdiff_t>(regions[r].b0), opt.begin() + static_cast<std::ptrdiff_t>(regions[r].b1));
      k = regions[r].a1;
    }
    out.insert(out.end(), l9.begin() + static_cast<std::ptrdiff_t>(k), l9.end());
    std::uint32_t changed = 0;
    const std::uint32_t bits = follow_bits(m, out, changed);
    return std::pair<int, std::uint32_t>{static_cast<int>(bits) - static_cast<int>(base), changed};
  };
  for (std::size_t r = 0; r < regions.size(); ++r) {
    const region& g = regions[r];
    std::string a, b;
    for (std::size_t k = g.a0; k < g.a1; ++k) a += token_text(l9[k]) + " ";
    for (std::size_t k = g.b0; k < g.b1; ++k) b += token_text(opt[k]) + " ";
    const auto [alone, changed] = spliced(r, r);
    std::printf("#  %zu [%u, %u) local %+d alone %+d (%u re-decided)  l9: %s| opt: %s\n", r, g.from, g.to, g.local, alone,
                changed, a.c_str(), b.c_str());
  }
  for (std::size_t x = 0; x < regions.size(); ++x)
    for (std::size_t y = x + 1; y < regions.size(); ++y) {
      const auto [both, changed] = spliced(x, y);
      const int alone_x = spliced(x, x).first, alone_y = spliced(y, y).first;
      if (both < 0 && both < std::min(alone_x, 0) + std::min(alone_y, 0))
        std::printf("#  pair %zu+%zu: %+d (alone %+d, %+d), %u bytes apart\n", x, y, both, alone_x, alone_y,
                    regions[y].from - regions[x].to);
    }
}

struct block_result {
  std::string file;
  std::size_t offset = 0, size = 0, level0 = 0, level9 = 0, optimum = 0, states = 0;
  double seconds = 0;
  bool solved = false;
};

// Solves one block; false (after saying why) when a check fails.
bool run_block(const std::vector<std::uint8_t>& plain, std::size_t max_states, block_result& r, bool diff = false) {
  const block_model m(plain);
  std::vector<std::uint8_t> level0_bytes, level9_bytes;
  r.level0 = packed_size_at(plain, 0, &level0_bytes);
  r.level9 = packed_size_at(plain, zpk::max_level, &level9_bytes);
  if (emit(m, greedy_parse(m)) != level0_bytes) {
    std::fprintf(stderr, "zpk_optimum: %s at %zu: the model's greedy parse is not the standard packer's stream\n", r.file.c_str(), r.offset);
    return false;
  }
  const auto t0 = std::chrono::steady_clock::now();
  exact_search s(m, max_states);
  const std::uint32_t bits = s.solve(parse_bits(greedy_parse(m)));
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.states = s.states();
  if (bits == no_cost) return true;
  const std::vector<std::uint8_t> stream = emit(m, s.parse());
  r.optimum = stream.size();
  r.solved = true;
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

// The state key against plain enumeration: every block of 10 to 24 bytes
// starting at a multiple of 61 in data must give the same least cost both
// ways. False on the first disagreement.
bool key_agrees_with_enumeration(const std::string& name, const std::vector<std::uint8_t>& data, std::size_t& blocks) {
  for (std::size_t size = 10; size <= 24; size += 2) {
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

// Level 9's stream of the whole file and its tokens, read back from it; false,
// with a line on stderr, when the tokens do not make the same stream again.
bool level9_parse(const std::string& name, const std::vector<std::uint8_t>& data, std::vector<std::uint8_t>& stream,
                  std::vector<token>& tokens) {
  if (packed_size_at(data, zpk::max_level, &stream) == 0) return false;
  tokens = tokens_of(stream, static_cast<std::uint32_t>(data.size()));
  if (tokens.empty() || emit(data, tokens) != stream) {
    std::fprintf(stderr, "zpk_optimum: %s: level 9's stream does not read back as tokens\n", name.c_str());
    return false;
  }
  return true;
}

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

// -C: the blocks' optimal parses put one after another into one parse of the
// whole file, each block solved from the table that the parse so far leaves,
// from where the parse so far ends to the next block end of level 9's parse.
// Level 9's own tokens are kept where they still decode there, unless the
// optimum is smaller. Where neither holds, the block takes
// level 9's token wherever the parse meets one of its boundaries and it still
// decodes, and the standard packer's otherwise. The result is a real stream,
// checked by both unpackers; its size against level 9's.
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
      const block_model m = context_block(data, t, p, e);
      const auto t0 = std::chrono::steady_clock::now();
      exact_search search(m, max_states);
      search.give_up_after(t0, max_seconds);
      const std::uint32_t bits = search.solve(own_bits);
      took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      states = search.states();
      if (bits < own_bits) part = search.parse();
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

// Cuts the file (or the stretch [from, to)) into blocks of `size` at level 9's
// own token boundaries, and solves each exactly from the table that level 9's
// parse of the whole file leaves at the block's start, ending where level 9's
// tokens end. Prints a line per block and the totals; false on a failed check.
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
    const block_model m = context_block(data, t, s, e);
    const auto t0 = std::chrono::steady_clock::now();
    exact_search search(m, max_states);
    search.give_up_after(t0, max_seconds);
    const std::uint32_t bits = search.solve(l9_bits);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    seconds += took;
    if (bits == no_cost) {
      std::printf("not solved\t\t%zu\t%.2f\n", search.states(), took);
      std::fflush(stdout);
      continue;
    }
    // The check: level 9's tokens before the block, the optimum's in it and
    // the standard packer's after it make a stream that both unpackers read
    // back to the file.
    const std::vector<token> opt = search.parse();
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
    fits = fits && (m.tail_end ? p >= n : p == e) && parse_bits(opt) == bits;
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
    std::printf("%u\t%d\t%zu\t%.2f\n", bits, static_cast<int>(bits) - static_cast<int>(l9_bits), search.states(), took);
    std::fflush(stdout);
  }
  std::printf("\n%s, blocks of %zu in context: %zu of %zu solved; level 9 %llu bits, optimum %llu bits, gain %llu bits "
              "(%.1f bytes); level 9 over all blocks %llu bits; %.0f s\n",
              name.c_str(), size, solved, blocks, static_cast<unsigned long long>(l9_solved),
              static_cast<unsigned long long>(opt_solved), static_cast<unsigned long long>(l9_solved - opt_solved),
              static_cast<double>(l9_solved - opt_solved) / 8, static_cast<unsigned long long>(l9_all), seconds);
  return true;
}

std::vector<std::size_t> parse_sizes(std::string_view s) {
  std::vector<std::size_t> out;
  while (!s.empty()) {
    const std::size_t comma = s.find(',');
    const long v = std::atol(std::string(s.substr(0, comma)).c_str());
    if (v < static_cast<long>(zpk::min_plain_size) || v > 65535) return {};
    out.push_back(static_cast<std::size_t>(v));
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  return out;
}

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
  if (solved == 0) {
    std::printf("| %zu | 0 of %zu | | | | | | | | %.1f |\n", size, blocks, seconds);
    return;
  }
  std::printf("| %zu | %zu of %zu | %.0f | %.0f | %.0f | %.2f %% | %.2f %% | %.2f %% | %zu | %.1f |\n", size, solved,
              blocks, l0, l9, opt, pct(l0 - l9, l0), pct(l0 - opt, l0), pct(l9 - opt, opt), states, seconds);
}

// "FROM:TO" with FROM < TO; false when s is not that.
bool parse_range(std::string_view s, std::size_t& from, std::size_t& to) {
  const std::size_t colon = s.find(':');
  if (colon == std::string_view::npos) return false;
  char* end = nullptr;
  const std::string a(s.substr(0, colon)), b(s.substr(colon + 1));
  from = static_cast<std::size_t>(std::strtoull(a.c_str(), &end, 10));
  if (a.empty() || *end != '\0') return false;
  to = static_cast<std::size_t>(std::strtoull(b.c_str(), &end, 10));
  return !b.empty() && *end == '\0' && from < to;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> sizes = parse_sizes("256,512,1024");
  std::size_t per_file = 2;
  std::size_t max_states = 20'000'000;
  bool verbose = false;
  bool diff = false;
  bool check_key = false;
  bool range = false;
  bool context = false;
  bool chained = false;
  bool keep_rest = false;
  double max_seconds = 0;
  std::size_t range_from = 0, range_to = 0;
  int arg = 1;
  for (; arg < argc && argv[arg][0] == '-'; ++arg) {
    const std::string_view opt = argv[arg];
    if (opt == "-v") {
      verbose = true;
    } else if (opt == "-t") {
      verbose = diff = true;
    } else if (opt == "-c") {
      context = true;
    } else if (opt == "-C") {
      keep_rest = chained;
      context = chained = true;
    } else if (opt == "-T" && arg + 1 < argc) {
      max_seconds = std::atof(argv[++arg]);
    } else if (opt == "-x") {
      check_key = true;
    } else if (opt == "-s" && arg + 1 < argc) {
      sizes = parse_sizes(argv[++arg]);
    } else if (opt == "-k" && arg + 1 < argc) {
      per_file = static_cast<std::size_t>(std::atol(argv[++arg]));
    } else if (opt == "-r" && arg + 1 < argc) {
      range = parse_range(argv[++arg], range_from, range_to);
      if (!range) arg = argc;
    } else if (opt == "-m" && arg + 1 < argc) {
      max_states = static_cast<std::size_t>(std::atol(argv[++arg]));
    } else {
      arg = argc + 1;
    }
  }
  if (arg >= argc || sizes.empty() || per_file == 0 || max_states == 0) {
    std::fprintf(stderr, "usage: zpk_optimum [-s SIZES] [-k BLOCKS | -r FROM:TO] [-m MAX_STATES] [-v | -t] FILE...\n"
                         "       zpk_optimum -c [-s SIZES] [-r FROM:TO] [-m MAX_STATES] [-T SECONDS] FILE...\n"
                         "       zpk_optimum -C [-C] [-s SIZES] [-m MAX_STATES] [-T SECONDS] FILE...\n"
                         "       zpk_optimum -x FILE...\n");
    return 2;
  }

  std::vector<block_result> results;
  for (; arg < argc; ++arg) {
    std::ifstream f(argv[arg], std::ios::binary);
    const std::vector<std::uint8_t> data{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    if (!f.is_open()) {
      std::fprintf(stderr, "zpk_optimum: cannot read %s\n", argv[arg]);
      return 1;
    }
    std::string name = argv[arg];
    name = name.substr(name.find_last_of('/') + 1);
    if (check_key) {
      std::size_t blocks = 0;
      if (!key_agrees_with_enumeration(name, data, blocks)) return 1;
      std::printf("%s: the state key agrees with enumeration on %zu blocks of 10 to 24 bytes\n", name.c_str(), blocks);
      continue;
    }
    if (range && range_to > data.size()) {
      std::fprintf(stderr, "zpk_optimum: %s has %zu bytes, fewer than %zu\n", name.c_str(), data.size(), range_to);
      return 1;
    }
    if (chained) {
      for (const std::size_t size : sizes)
        if (!run_chained(name, data, size, max_states, 16384, max_seconds, keep_rest)) return 1;
      continue;
    }
    if (context) {
      for (const std::size_t size : sizes)
        if (!run_context(name, data, size, range ? range_from : 0, range ? range_to : data.size(), max_states, 16384, max_seconds))
          return 1;
      continue;
    }
    for (const std::size_t size : sizes) {
      // The blocks' offsets and lengths: evenly spaced, or one after another.
      std::vector<std::pair<std::size_t, std::size_t>> cuts;
      if (range) {
        for (std::size_t at = range_from; at + zpk::min_plain_size <= range_to; at += size)
          cuts.emplace_back(at, std::min(size, range_to - at));
      } else if (data.size() >= size) {
        for (std::size_t j = 0; j < per_file; ++j)
          cuts.emplace_back((data.size() - size) * (2 * j + 1) / (2 * per_file), size);
      }
      for (const auto& [offset, length] : cuts) {
        block_result r;
        r.file = name;
        r.size = size;
        r.offset = offset;
        const auto from = data.begin() + static_cast<std::ptrdiff_t>(offset);
        if (!run_block({from, from + static_cast<std::ptrdiff_t>(length)}, max_states, r, diff)) return 1;
        if (verbose) {
          std::printf("%s\t%zu\t%zu\t%zu\t%zu\t", r.file.c_str(), r.offset, length, r.level0, r.level9);
          if (r.solved) std::printf("%zu", r.optimum);
          else std::printf("not solved");
          std::printf("\t%zu\t%.3f\n", r.states, r.seconds);
          std::fflush(stdout);
        }
        results.push_back(r);
      }
    }
  }
  if (check_key || context) return 0;
  if (verbose) std::printf("\n");
  std::printf("Sizes summed over the solved blocks; gap = level 9 over the optimum.\n\n");
  std::printf("| block bytes | solved | level 0 | level 9 | optimum | level 9 saves | optimum saves | gap | most states | seconds |\n");
  std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (const std::size_t size : sizes) print_size_table(size, results);
  std::vector<std::string> files;
  for (const block_result& r : results)
    if (std::find(files.begin(), files.end(), r.file) == files.end()) files.push_back(r.file);
  if (files.size() > 1) {
    std::printf("\n| file | block bytes | solved | level 0 | level 9 | optimum | level 9 saves | optimum saves | gap | most states | seconds |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const std::string& file : files)
      for (const std::size_t size : sizes) print_size_table(size, results, &file);
  }
  return 0;
}
