// The search's parts, reached from inside: this program compiles the
// headers of src/codec/search/ itself (their functions have internal
// linkage, so it has its own copy of them) and tests what pack_level alone
// cannot show.

#if defined(__GNUC__)
// The parts hold more functions than a test calls.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#endif
#include "search/segments.h"
#include "search/workspace.h"
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#include <algorithm>
#include <random>

#include "helpers.h"

namespace zpk::test {
namespace {

// The workspace of each level, in bytes, for any input of a segment or more:
// 29.0 MiB where trials step through every token (levels 1 to 3), 49.6 to
// 49.7 MiB where they jump through lists of lookups (4 to 8), 51.6 MiB where
// stretches are re-coded as well (9), as codec.h tells the library's users.
// A change of a setting that only the time should feel (the horizon up to
// which trials step, say) must not change the memory unseen.
struct workspace_row {
  int level;
  std::size_t bytes;
};
constexpr workspace_row workspace_table[] = {
    {1, 30451904}, {2, 30452032}, {3, 30453952}, {4, 51955968}, {5, 51980544},
    {6, 51980544}, {7, 52078848}, {8, 52078848}, {9, 54070016},
};

TEST(SearchParts, WorkspaceOfEachLevelIsAsTabled) {
  static_assert(std::size(workspace_table) == max_level);
  for (const workspace_row& r : workspace_table) {
    SCOPED_TRACE("level " + std::to_string(r.level));
    EXPECT_EQ(workspace_bytes(r.level, pos_t{8} << 20), r.bytes);
    // The same for every input past a segment's reach: the search works
    // through the input a segment at a time.
    EXPECT_EQ(workspace_bytes(r.level, UINT32_MAX), r.bytes);
  }
}

// --- one trial against the whole stream written again ----------------------

// A search over `in` at `level`, as pack_level sets one up, with the first
// segment's current parse made (the standard parse of the whole input, for
// the small inputs here) and the lists of lookups of a sweep's start.
struct search_fixture {
  search s{};
  bytes in;
  search_fixture(const bytes& input, int level) : in(input) {
    s.inb = in.data();
    s.raw = in.size();
    s.set = settings_of[level];
    EXPECT_TRUE(allocate_workspace(s));
    clear_table(s);
    s.head = s.ntoks = s.cap;
    const pos_t reach = start_segment(s, header_plain);
    EXPECT_GE(reach, s.raw) << "the inputs here fit one segment";
    list_lookups(s);
  }
  ~search_fixture() { release(s); }
  search_fixture(const search_fixture&) = delete;
  search_fixture& operator=(const search_fixture&) = delete;

  // The current parse's tokens from the input's start, as a list.
  std::vector<token> parse() const { return {s.toks + s.head, s.toks + s.ntoks}; }
  // Enters the current parse's tokens for good up to its token k, as a sweep
  // that kept them would: the table is then as the stream leaves it there.
  void advance_to(std::size_t k) {
    while (s.head < k) {
      enter_for_good(s, s.toks[s.head], s.at[s.head]);
      ++s.head;
    }
  }
  std::vector<std::uint32_t> table() const {
    std::vector<std::uint32_t> v(htable_entries);
    for (std::size_t slot = 0; slot < htable_entries; ++slot) v[slot] = s.tab[slot].value;
    return v;
  }
};

// The parse that a trial of `c` at q in `form` stands for, simulated plainly
// with two whole tables (the trial's parse and the current one) and no
// jumps nor lazy stores: the tokens from q to the input's end.
std::vector<token> trial_parse(const search_fixture& f, std::size_t k0, token c, const trial_form& form) {
  const search& s = f.s;
  const std::uint8_t* inb = s.inb;
  const pos_t raw = s.raw;
  std::vector<std::uint32_t> mine = f.table();
  std::vector<std::uint32_t> ref = mine;
  const auto slot = [&](pos_t p) { return table_slot(inb + p); };
  const auto enter = [&](std::vector<std::uint32_t>& tab, token t, pos_t p) {
    tab[slot(p)] = static_cast<std::uint32_t>(p);
    if (t.kind != match_kind) tab[slot(p + 1)] = static_cast<std::uint32_t>(p + 1);
  };
  const auto holds = [&](pos_t m, pos_t q, pos_t len) {
    return q + len <= raw && std::memcmp(inb + m, inb + q, static_cast<std::size_t>(len)) == 0;
  };
  const auto second_prediction = [&](pos_t p) {
    std::vector<std::uint32_t> t2 = mine;
    t2[slot(p)] = static_cast<std::uint32_t>(p);
    return pos_t{t2[slot(p + 1)]};
  };
  const auto standard = [&](pos_t p) {
    pos_t x1 = 0;
    while (p + x1 < raw && inb[mine[slot(p)] + x1] == inb[p + x1]) ++x1;
    if (x1 > 0) return token{static_cast<std::uint32_t>(x1 - 1), match_kind};
    const pos_t m2 = second_prediction(p);
    if (p + 1 == raw) return inb[m2] == tail_byte ? token{0, literal_match_kind} : token{0, pair_kind};
    pos_t x2 = 0;
    while (p + 1 + x2 < raw && inb[m2 + x2] == inb[p + 1 + x2]) ++x2;
    if (x2 > 0) return token{static_cast<std::uint32_t>(x2 - 1), literal_match_kind};
    return token{0, pair_kind};
  };
  const auto is_valid = [&](token t, pos_t p) {
    if (t.kind == pair_kind) return p + 1 <= raw;
    if (t.kind == match_kind) return holds(mine[slot(p)], p, pos_t{t.n} + 1);
    const pos_t m2 = second_prediction(p);
    if (p + 1 == raw) return t.n == 0 && inb[m2] == tail_byte;
    return holds(m2, p + 1, pos_t{t.n} + 1);
  };
  std::vector<token> out;
  // The slots that either parse has entered: where else they agree.
  std::vector<std::uint32_t> entered;
  const auto enter_noted = [&](std::vector<std::uint32_t>& tab, token t, pos_t p) {
    enter(tab, t, p);
    entered.push_back(slot(p));
    entered.push_back(slot(p + 1));
  };
  const auto tables_agree = [&] {
    return std::all_of(entered.begin(), entered.end(), [&](std::uint32_t e) { return mine[e] == ref[e]; });
  };
  pos_t p = s.at[k0];
  const auto lay = [&](token t) {
    enter_noted(mine, t, p);
    out.push_back(t);
    p += covered(t);
  };
  lay(c);
  if (form.has_second) lay(form.second);
  std::size_t k = k0;
  pos_t r = s.at[k0];
  // Whether the parses were apart just before p. A trial ends where the
  // parses are together and their tables agree: from there on the current
  // parse stands, a far cut still ahead included. That changes the parse
  // only for a far pair, so only then are the tables compared.
  bool was_apart = true;
  bool far_ahead = form.has_far;
  while (p < raw) {
    while (r < p && k < s.ntoks) {
      enter_noted(ref, s.toks[k], r);
      r += covered(s.toks[k++]);
    }
    if (r == p && !was_apart && far_ahead && tables_agree()) far_ahead = false;
    const bool far_here = far_ahead && p == form.far.at && is_valid(form.far.cut, p);
    bool same = r == p && !far_here;
    if (same) {
      const std::uint32_t s1 = slot(p);
      const std::uint32_t s2 = slot(p + 1);
      same = mine[s1] == ref[s1] && mine[s2] == ref[s2];
      if (!same) same = same_token(standard(p), s.toks[k]);
    }
    if (same) {
      if (was_apart && far_ahead && tables_agree()) far_ahead = false;
      was_apart = false;
      enter_noted(ref, s.toks[k], r);
      r += covered(s.toks[k++]);
      lay(s.toks[k - 1]);
      continue;
    }
    was_apart = true;
    token g = standard(p);
    if (form.rejoin && g.kind != pair_kind) {
      // A run that passes a boundary of the current parse ends at the last
      // one it reaches.
      const pos_t end = p + covered(g);
      const pos_t least = g.kind == literal_match_kind ? 2 : 1;
      pos_t boundary = 0;
      for (std::size_t j = k; j < s.ntoks && s.at[j] <= end; ++j) boundary = s.at[j];
      if (boundary < end && boundary >= p + least) g.n = static_cast<std::uint32_t>(boundary - p - least);
    }
    if (far_here) g = form.far.cut;
    lay(g);
  }
  return out;
}

// The bits of the stream of a parse of `in`, written as the packer writes
// tokens, and whether that stream unpacks to `in`.
struct written {
  std::int64_t bits;
  bool restores;
};
written write_parse(const bytes& in, const std::vector<token>& parse) {
  bytes out(worst_packed_size(in.size()) + 64);
  flag_writer w{};
  start_flags(w, write_header(out.data(), static_cast<std::uint32_t>(in.size()), in.data()));
  pos_t p = header_plain;
  for (const token t : parse) {
    if (t.kind == pair_kind) {
      put_bits(w, pair_flags, 1);
      put_byte(w, in[p]);
      put_byte(w, p + 1 < in.size() ? in[p + 1] : tail_byte);
    } else if (t.kind == literal_match_kind) {
      put_bits(w, literal_match_flags, 2);
      put_byte(w, in[p]);
      put_run(w, 0, 0, t.n);
    } else {
      put_run(w, match_flags, 2, t.n);
    }
    p += covered(t);
  }
  store_flags(w);
  const auto size = static_cast<std::size_t>(w.cp - out.data());
  out.resize(size);
  // Flag bits and plain bytes after the header: every byte but the flag
  // byte being filled is whole, and that one holds cbit bits.
  const std::int64_t bits = 8 * static_cast<std::int64_t>(size - header_size - 1) + w.cbit;
  const unpacked u = unpack_with(true, out);
  return {bits, u.st == status::ok && u.data == in && u.consumed == out.size()};
}

bytes words_of(std::size_t n, unsigned seed) {
  static const char* const vocabulary[] = {"mov ", "eax, ", "ebx", "\n", "push ", "kernel_", "init", "; ", "0x10"};
  std::mt19937 rng(seed);
  bytes b;
  while (b.size() < n)
    for (const char* w = vocabulary[rng() % std::size(vocabulary)]; *w != '\0'; ++w) b.push_back(*w);
  b.resize(n);
  return b;
}

// Records of a few bytes that repeat with small changes, as in a table.
bytes records_of(std::size_t n) {
  bytes b;
  for (std::uint32_t i = 0; b.size() < n; ++i) {
    const std::uint8_t rec[] = {'r', static_cast<std::uint8_t>('0' + i % 7), ',', static_cast<std::uint8_t>('a' + i % 3),
                                ';', static_cast<std::uint8_t>(i & 0xFF), '\n'};
    b.insert(b.end(), std::begin(rec), std::end(rec));
  }
  b.resize(n);
  return b;
}

enum class kind_of_change { cut, pair, rejoining_cut, far_pair };
const char* name_of(kind_of_change k) {
  switch (k) {
    case kind_of_change::cut: return "a cut";
    case kind_of_change::pair: return "a pair";
    case kind_of_change::rejoining_cut: return "a rejoining cut";
    default: return "a far pair";
  }
}

struct trial_case {
  const char* name;
  bytes data;
};
std::vector<trial_case> trial_inputs() {
  return {{"words", words_of(3000, 7)},
          {"other words", words_of(1500, 21)},
          {"records", records_of(2000)},
          {"one repeated byte", bytes(600, 'a')},
          {"short text", text("abaababaabaababaabaababaababaabaababaabaaba, abaababaab")}};
}

// The change that a kind makes at the current parse's token k, a run of
// extra 1 or more: the run cut to half (to extra 0 when rejoining), and for
// a pair a pair token after it, for a far pair a later run cut short too. False where the kind does not
// apply there.
bool change_at(const search_fixture& f, std::size_t k, kind_of_change kind, token& c, trial_form& form) {
  const search& s = f.s;
  const token t = s.toks[k];
  if (t.kind == pair_kind || t.n == 0) return false;
  // A rejoining cut ends the run at its shortest, so that the standard
  // tokens after it reach boundaries of the current parse at every distance.
  c = token{kind == kind_of_change::rejoining_cut ? 0 : t.n / 2, t.kind};
  form = trial_form{};
  form.rejoin = kind != kind_of_change::cut && kind != kind_of_change::pair;
  if (kind == kind_of_change::pair) {
    if (s.at[k] + covered(c) + 1 > s.raw) return false;
    form.has_second = true;
    form.second = token{0, pair_kind};
  }
  if (kind == kind_of_change::far_pair) {
    std::size_t j = k + 2;
    while (j < s.ntoks && (s.toks[j].kind == pair_kind || s.toks[j].n == 0)) ++j;
    if (j >= s.ntoks) return false;
    form.has_far = true;
    form.far = far_cut{s.at[j], token{s.toks[j].n - 1, s.toks[j].kind}};
  }
  return true;
}

// A trial's change in bits is what the whole stream written again with its
// change costs more (or less) than the current parse's, where the trial looks
// as far as the input's end; and the trial leaves the table exactly as it
// found it. For each input, at the levels that step through every token (3)
// and that jump through the lists of lookups (5, 9), at the first runs of
// the standard parse, for each kind of change.
TEST(SearchParts, TrialsChangeInBitsIsTheWholeStreamsChange) {
  const kind_of_change kinds[] = {kind_of_change::cut, kind_of_change::pair, kind_of_change::rejoining_cut,
                                  kind_of_change::far_pair};
  std::size_t checked[4] = {};
  for (const trial_case& tc : trial_inputs()) {
    for (int level : {3, 5, 9}) {
      search_fixture f(tc.data, level);
      const std::size_t first = f.s.head;
      const std::vector<token> current = f.parse();
      const written before = write_parse(tc.data, current);
      ASSERT_TRUE(before.restores);
      std::size_t runs_tried = 0;
      for (std::size_t k = f.s.head; k < f.s.ntoks && runs_tried < 12; ++k) {
        f.advance_to(k);
        bool any = false;
        for (std::size_t ki = 0; ki < std::size(kinds); ++ki) {
          token c{};
          trial_form form{};
          if (!change_at(f, k, kinds[ki], c, form)) continue;
          any = true;
          SCOPED_TRACE(std::string(tc.name) + ", level " + std::to_string(level) + ", token " +
                       std::to_string(k) + ", " + name_of(kinds[ki]));
          const std::vector<std::uint32_t> table_before = f.table();
          const std::size_t log_before = f.s.nlog;
          const trial_result r = trial(f.s, c, f.s.at[k], f.s.raw, form);
          EXPECT_TRUE(f.table() == table_before) << "the trial left the table changed";
          EXPECT_EQ(f.s.nlog, log_before);
          if (r.delta == rejected) continue;
          // The current parse up to token k, then the trial's tokens.
          std::vector<token> changed(f.s.toks + first, f.s.toks + k);
          const std::vector<token> after = trial_parse(f, k, c, form);
          changed.insert(changed.end(), after.begin(), after.end());
          const written w = write_parse(tc.data, changed);
          ASSERT_TRUE(w.restores) << "the simulated parse is no parse of the input";
          EXPECT_EQ(r.delta, w.bits - before.bits);
          ++checked[ki];
        }
        runs_tried += any;
      }
    }
  }
  for (std::size_t ki = 0; ki < std::size(kinds); ++ki)
    EXPECT_GT(checked[ki], 20u) << name_of(kinds[ki]) << " was too seldom checked";
}

// --- segments --------------------------------------------------------------

// The table as the stream leaves it at each position of `at` (rising, token
// boundaries of the stream), decoded from the stream plainly: the entries
// that the unpacker makes, as restores_input makes them.
std::vector<std::vector<std::uint32_t>> tables_at(const bytes& in, const bytes& packed, const std::vector<pos_t>& at) {
  std::vector<std::vector<std::uint32_t>> tables;
  std::vector<std::uint32_t> tab(htable_entries, 0);
  flag_reader r{packed.data() + plain_offset + header_plain, packed.data() + packed.size(), 0, 0, 0};
  start_reading_flags(r);
  const auto enter = [&](pos_t p) { tab[table_slot(in.data() + p)] = static_cast<std::uint32_t>(p); };
  std::size_t next = 0;
  pos_t p = header_plain;
  while (p < in.size()) {
    if (next < at.size() && at[next] == p) {
      tables.push_back(tab);
      ++next;
    }
    EXPECT_TRUE(next >= at.size() || at[next] > p) << "a segment starts inside a token, at " << at[next];
    std::uint8_t b = 0;
    if (!get_bit(r)) break;
    if (r.rbit == 0) {
      enter(p);
      enter(p + 1);
      if (!get_byte(r, b) || !get_byte(r, b)) break;
      p += 2;
      continue;
    }
    if (!get_bit(r)) break;
    if (r.rbit == 0) {
      enter(p);
      if (!get_byte(r, b)) break;
      ++p;
    }
    enter(p);
    std::uint64_t n = 0;
    if (!len_decode(r, n)) break;
    p += 1 + n;
  }
  return tables;
}

// Each segment's sweeps start from the table exactly as the stream written
// so far leaves it where the segment starts (the table start_segment saves
// and leaves), at the levels that step through every token and that jump
// through the lists of lookups, on an input of three segments.
TEST(SearchParts, EachSegmentStartsFromTheTableTheStreamLeaves) {
  const bytes in = several_segments_of_data(std::size_t{8} << 20);
  for (int level : {1, 4}) {
    SCOPED_TRACE("level " + std::to_string(level));
    search s{};
    s.inb = in.data();
    s.raw = in.size();
    s.set = settings_of[level];
    ASSERT_TRUE(allocate_workspace(s));
    bytes packed(worst_packed_size(in.size()));
    clear_table(s);
    s.head = s.ntoks = s.cap;
    start_stream(s, packed.data());
    std::vector<pos_t> starts;
    std::vector<std::vector<std::uint32_t>> saved;
    for (pos_t p = header_plain; p < s.raw;) {
      const pos_t reach = start_segment(s, p);
      starts.push_back(p);
      saved.emplace_back(s.saved, s.saved + htable_entries);
      std::vector<std::uint32_t> now(htable_entries);
      for (std::size_t slot = 0; slot < htable_entries; ++slot) now[slot] = s.tab[slot].value;
      EXPECT_TRUE(now == saved.back()) << "start_segment left the table changed";
      p = search_segment(s, p, reach);
    }
    packed.resize(finish_stream(s, packed.data()));
    release(s);
    EXPECT_GE(starts.size(), 3u) << "the input must take several segments";
    expect_unpacks_to(packed, in);
    const std::vector<std::vector<std::uint32_t>> expected = tables_at(in, packed, starts);
    ASSERT_EQ(expected.size(), starts.size());
    for (std::size_t i = 0; i < starts.size(); ++i)
      EXPECT_TRUE(saved[i] == expected[i]) << "segment " << i << " at " << starts[i] << " starts from another table";
  }
}

}  // namespace
}  // namespace zpk::test
