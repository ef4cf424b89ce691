/*
 * Recovers level 9's parse as a token list from its packed stream, and shows stretch by stretch
 * how a second parse of the same block departs from it. tokens_of reads the tokens, and
 * level9_parse accepts them only if they pack to the same stream again. print_token_diff walks
 * both parses from position 3, then splices stretches of the second into level 9's list.
 * follow_bits prices each splice by replaying it from an empty prediction table, since a changed
 * token alters what later ones find there.
 */
#include "level9.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "stream.h"

namespace optimum {

namespace {

std::string token_text(token t) {
  // Room for the letter, up to ten digits of a 32-bit extra and the terminator.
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
  // Index of the given token that begins at each position; -1 marks a position where none begins,
  // so the replay is out of step there.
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
    // greedy_parse stores p before it looks up p + 1. Here nothing is stored until the token is
    // chosen, so when both positions share a context the answer p has to be supplied by hand.
    const std::uint32_t m2 = m.ctx(p + 1) == m.ctx(p) ? p : table[m.ctx(p + 1)];
    const std::uint32_t run2 = p + 1 <= m.n ? m.holds(m2, p + 1) : 0;
    token t{kind::pair, 0};
    bool own = false;
    if (starts[p] >= 0) {
      const token g = parse[static_cast<std::size_t>(starts[p])];
      // A match of extra e takes e + 1 predicted bytes, so M3 needs a run1 of at least 4; a
      // literal-match needs the same of run2, counted from p + 1. A pair carries its own bytes and
      // fits anywhere.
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
            // Turns an end position back into an extra: a match at 10 cut at boundary 14 gets
            // extra 3 and covers 10 to 13.
            t.extra = b - p - first;
            break;
          }
    }
    // A match records its first position alone, other tokens their first two; the rest of a run
    // never enters the table. p goes in before p + 1, so the later one stays when their contexts
    // coincide.
    table[m.ctx(p)] = p;
    if (t.k != kind::match) table[m.ctx(p + 1)] = p + 1;
    bits += token_bits(t);
    p += covers(t);
  }
  return bits;
}

}  // namespace

std::vector<token> tokens_of(const std::vector<std::uint8_t>& stream, std::uint32_t n) {
  std::vector<token> out;
  zpk::flag_reader r{stream.data() + zpk::first_flag_offset, stream.data() + stream.size(), 0, 0, 0};
  zpk::start_reading_flags(r);
  std::uint32_t p = 3;
  while (p < n) {
    if (!zpk::get_bit(r)) return {};
    if (r.rbit == 0) {
      std::uint8_t v = 0;
      // The values are dropped, but the reads must happen: one reader serves flags, bytes and
      // lengths, and would otherwise lose its place.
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

bool level9_parse(const std::string& name, const std::vector<std::uint8_t>& data, std::vector<std::uint8_t>& stream,
                  std::vector<token>& tokens) {
  if (packed_size_at(data, zpk::max_level, &stream) == 0) return false;
  tokens = tokens_of(stream, static_cast<std::uint32_t>(data.size()));
  // Tokens hold no literal bytes, so emit is given the data as well. Equal streams show that
  // kinds, extras and order were read correctly.
  if (tokens.empty() || emit(data, tokens) != stream) {
    std::fprintf(stderr, "zpk_optimum: %s: level 9's stream does not read back as tokens\n", name.c_str());
    return false;
  }
  return true;
}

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
    // Advances whichever parse is behind until both stand at the same position. With P P against
    // M3 from 10, the positions go 12/10, 12/14, 14/14: the region is [10, 14) and local is 5 - 34
    // = -29 bits.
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
  // Builds level 9's parse with regions x and y taken from opt; x equal to y swaps one alone. Both
  // parses meet at a region's ends, so the tokens around it keep their positions. k is the first
  // token of l9 not yet copied or replaced.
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
      // A region that loses bits alone counts as 0, since it would simply be left out: with +3 and
      // -5 alone, the pair is printed only below -5.
      const int alone_x = spliced(x, x).first, alone_y = spliced(y, y).first;
      if (both < 0 && both < std::min(alone_x, 0) + std::min(alone_y, 0))
        std::printf("#  pair %zu+%zu: %+d (alone %+d, %+d), %u bytes apart\n", x, y, both, alone_x, alone_y,
                    regions[y].from - regions[x].to);
    }
}

}  // namespace optimum
