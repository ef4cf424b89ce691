// Two changes together where no single one pays, at the highest level, tried
// by rejoining trials. Pairs (pair_at): a near miss followed by another token
// than the standard one right after it. Far pairs (far_pair_at): the same
// near miss with a later token, up to a kilobyte or so on, cut short so that
// the next token begins where it reads an entry the near miss made. Uses
// candidates.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "candidates.h"
#include "search.h"
#include "trial.h"

namespace zpk {
namespace {

// Finds, for far_pair_at, where the current parse after a trial's first
// meeting with it (m, up to `limit`) could read an entry that the trial's
// parse set otherwise: a token whose own entries are alike in both parses
// but which covers a position whose slot differs, and from which that
// slot's entry predicts a run past the token's end. Cut to end there, it
// lets the next token begin at that position and use the entry. Each is
// noted as the cut token and where it begins, at most far_readers of them.
void note_readers(search& s, const meeting_note& m, pos_t limit) {
  s.nreaders = 0;
  if (!m.met || m.n == 0) return;
  // The slots apart are few, and compared in registers: a position's slot
  // is then found without touching the table.
  const auto apart = [&](std::uint32_t slot) {
    for (std::size_t i = 0; i < m.n; ++i)
      if (m.slot[i] == slot) return i;
    return most_noted;
  };
  for (std::size_t k = m.k; k < s.ntoks && s.at[k] < limit && s.nreaders < far_readers; ++k) {
    const token t = s.toks[k];
    const pos_t a = s.at[k];
    if (t.kind == pair_kind) continue;
    const pos_t first = t.kind == literal_match_kind ? 2 : 1;  // the least a run covers
    for (pos_t x = a + first; x < a + covered(t); ++x) {
      const std::size_t i = apart(slot_of(s, x));
      if (i == most_noted) continue;
      if (apart(slot_of(s, a)) != most_noted || apart(slot_of(s, a + 1)) != most_noted) break;
      // A run from x that ends inside t saves nothing by the cut.
      if (x + extent(s, m.value[i], x) <= a + covered(t)) continue;
      s.reader_at[s.nreaders] = a;
      s.reader_cut[s.nreaders++] = token{static_cast<std::uint32_t>(x - a - first), t.kind};
      break;
    }
  }
}

// Two tokens changed together, where no single change pays: a candidate at q
// that came near paying, followed right after it by another token than the
// standard packer would take there, tried by rejoining trials. A run cut
// short often pays only through the entries that the tokens after the cut
// make, and those may need another token there than the standard packer's.
// Returns the first token, with the second in s.second and has_second and
// rejoin set, when such a pair pays (best < 0); otherwise `current`, best as
// it was, and neither set.
token pair_at(search& s, pos_t q, token current, std::int64_t& best) {
  // The nearest first; among equals, in the order they were tried.
  std::size_t order[max_candidates];
  for (std::size_t i = 0; i < s.nnear; ++i) order[i] = i;
  sort_by_cost(order, s.nnear, s.near_delta);
  const bool screened = s.lp.screen < s.lp.horizon;
  token chosen = current;
  token chosen_second{};
  bool found = false;
  std::size_t unused = 0;
  s.rejoin = true;
  for (std::size_t i = 0; i < s.nnear && i < s.rp.firsts; ++i) {
    const token first = s.near[order[i]];
    const pos_t q2 = q + covered(first);
    if (q2 >= s.raw) continue;
    // The second token's candidates, with the first token's entries made.
    const std::uint32_t a = slot_of(s, q);
    const std::uint32_t b = slot_of(s, q + 1);
    const std::uint32_t old_a = s.tab[a].value;
    const std::uint32_t old_b = s.tab[b].value;
    store(s, a, q);
    if (enters_two(first)) store(s, b, q + 1);
    const token standard = greedy(s, q2);
    token seconds[max_candidates];
    std::size_t nseconds = 0;
    for_each_candidate(s, q2, standard, [&](token c) {
      if (same_token(c, standard) || cost_bits(c) + 3 - cost_bits(standard) > s.lp.reach) return;
      if (nseconds < max_candidates) seconds[nseconds++] = c;
    });
    s.tab[b].value = old_b;
    s.tab[a].value = old_a;
    // A first look at each pair; the cheapest few are looked at again up to
    // the horizon.
    std::int64_t looked[max_candidates];
    // Whether a first look ended before its horizon, and so already gave the
    // full look's answer.
    bool ended[max_candidates];
    std::size_t shortlist[max_candidates];
    std::size_t listed = 0;
    s.has_second = true;
    for (std::size_t j = 0; j < nseconds; ++j) {
      s.second = seconds[j];
      looked[j] = trial(s, first, q, screened ? s.lp.screen : s.lp.horizon, false, unused);
      ended[j] = !s.horizon_reached;
      if (looked[j] == rejected) continue;
      if (screened) {
        if (looked[j] <= s.margin) shortlist[listed++] = j;
      } else if (looked[j] < best) {
        best = looked[j];
        chosen = first;
        chosen_second = seconds[j];
        found = true;
      }
    }
    const std::size_t r = best_second_look(s, first, q, shortlist, listed, looked, ended, best,
                                           [&](std::size_t k) { s.second = seconds[k]; });
    if (r != no_entry) {
      chosen = first;
      chosen_second = seconds[r];
      found = true;
    }
  }
  s.has_second = s.rejoin = found;
  s.second = chosen_second;
  return chosen;
}


// Two changes far apart, where no single change pays: a candidate at q that
// came near paying, together with one of the first few later tokens of the
// current parse cut short where the next token could read an entry that
// the candidate made (note_readers), tried by rejoining trials. A cut that
// enters a new position pays only when some later token reads it; on record
// arrays and in text that later token lies a record, a line or a sentence
// on, and it reads the entry only once a token begins at the position of
// the same context, which the current parse covers with a run. Each pair
// has a first look as far as its cut and a little beyond; the cheapest few
// are looked at again up to the horizon. Returns the first token, with the
// cut in far_token at far_at and has_far and rejoin set, when such a pair
// pays (best < 0); otherwise `current`, best as it was, and neither set.
token far_pair_at(search& s, pos_t q, token current, std::int64_t& best) {
  std::size_t order[max_candidates];
  for (std::size_t i = 0; i < s.nnear; ++i) order[i] = i;
  sort_by_cost(order, s.nnear, s.near_delta);
  token chosen = current;
  token chosen_far{};
  pos_t chosen_at = 0;
  bool found = false;
  std::size_t unused = 0;
  s.rejoin = true;
  for (std::size_t i = 0; i < s.nnear && i < s.rp.firsts; ++i) {
    const token first = s.near[order[i]];
    // Where the first look met the current parse, or, if it stopped
    // before, where a longer trial does.
    if (!s.near_meet[order[i]].met) {
      s.has_far = false;
      s.noting = true;
      (void)trial(s, first, q, s.lp.screen + far_span, false, unused);
      s.noting = false;
      s.near_meet[order[i]] = s.meet;
    }
    note_readers(s, s.near_meet[order[i]], q + s.lp.screen + far_span);
    s.has_far = true;
    std::int64_t looked[far_readers];
    bool ended[far_readers];  // as in pair_at
    std::size_t shortlist[far_readers];
    std::size_t listed = 0;
    for (std::size_t r = 0; r < s.nreaders; ++r) {
      s.far_at = s.reader_at[r];
      s.far_token = s.reader_cut[r];
      looked[r] = trial(s, first, q, s.far_at - q + s.lp.screen, false, unused);
      ended[r] = !s.horizon_reached;
      if (looked[r] != rejected && looked[r] <= s.margin) shortlist[listed++] = r;
    }
    const std::size_t r = best_second_look(s, first, q, shortlist, listed, looked, ended, best, [&](std::size_t k) {
      s.far_at = s.reader_at[k];
      s.far_token = s.reader_cut[k];
    });
    if (r != no_entry) {
      chosen = first;
      chosen_far = s.reader_cut[r];
      chosen_at = s.reader_at[r];
      found = true;
    }
  }
  s.has_far = s.rejoin = found;
  s.far_token = chosen_far;
  s.far_at = chosen_at;
  return chosen;
}

}  // namespace
}  // namespace zpk
