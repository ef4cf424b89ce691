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

// The tokens that a far pair may cut (note_readers), at most far_readers.
struct far_cuts {
  std::size_t n;
  far_cut cut[far_readers];
};

// Finds, for far_pair_at, where the current parse after a trial's first
// meeting with it (m, up to `limit`) could read an entry that the trial's
// parse set otherwise: a token whose own entries are alike in both parses
// but which covers a position whose slot differs, and from which that
// slot's entry predicts a run past the token's end. Cut to end there, it
// lets the next token begin at that position and use the entry. Each is
// noted as the cut token and where it begins, at most far_readers of them.
far_cuts note_readers(const search& s, const meeting_note& m, pos_t limit) {
  far_cuts found;
  found.n = 0;
  if (!m.met || m.n == 0) return found;
  // The slots apart are few, and compared in registers: a position's slot
  // is then found without touching the table.
  const auto apart = [&](std::uint32_t slot) {
    for (std::size_t i = 0; i < m.n; ++i)
      if (m.slot[i] == slot) return i;
    return most_noted;
  };
  for (std::size_t k = m.k; k < s.ntoks && s.at[k] < limit && found.n < far_readers; ++k) {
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
      found.cut[found.n++] = far_cut{a, token{static_cast<std::uint32_t>(x - a - first), t.kind}};
      break;
    }
  }
  return found;
}

// The near misses' indices, the nearest first; among equals, in the order
// they were tried.
void nearest_first(const near_misses& near, std::size_t* order) {
  for (std::size_t i = 0; i < near.n; ++i) order[i] = i;
  sort_by_cost(order, near.n, near.delta);
}

// The first and second looks at the n pairs of the near miss `first` at q,
// pair j laid in form_of(j): a first look at each, ahead_of(j) bytes ahead;
// where screened, those that come within margin bits of paying are looked
// at again up to the horizon, the cheapest few (first_and_second_looks),
// else the first look is the answer. Returns the change of the pair that
// beats best, else best as it was.
template <class FormOf, class AheadOf>
change looks_at_pairs(search& s, token first, pos_t q, std::size_t n, FormOf&& form_of, AheadOf&& ahead_of,
                      bool screened, std::int64_t margin, change best) {
  const look_plan lp{screened, margin, s.set.second_looks, true, false};
  return first_and_second_looks(s, q, lp, best, form_of, [&](auto&& look) {
    for (std::size_t j = 0; j < n; ++j) look(first, j, ahead_of(j));
  });
}

// Two tokens changed together, where no single change pays: a near miss at
// q followed right after it by another token than the standard one there,
// tried by rejoining trials. A run cut short often pays only through the
// entries that the tokens after the cut make, and those may need another
// token there than the standard one. Returns the pair's change when it
// beats best, else best as it was.
change pair_at(search& s, pos_t q, const sweep_plan& sp, const near_misses& near, change best) {
  std::size_t order[max_candidates];
  nearest_first(near, order);
  const bool screened = s.set.first_look < s.set.horizon;
  for (std::size_t i = 0; i < near.n && i < s.set.near_misses_paired; ++i) {
    const token first = near.c[order[i]];
    const pos_t q2 = q + covered(first);
    if (q2 >= s.raw) continue;
    // The second token's candidates, with the first token's entries made.
    const std::uint32_t a = slot_of(s, q);
    const std::uint32_t b = slot_of(s, q + 1);
    const std::uint32_t old_a = s.tab[a].value;
    const std::uint32_t old_b = s.tab[b].value;
    store(s, a, q);
    if (enters_two(first)) store(s, b, q + 1);
    const token standard = standard_token(s, q2);
    token second_tokens[max_candidates];
    std::size_t nsecond_tokens = 0;
    for_each_candidate(s, q2, standard, 0, [&](token c) {
      if (same_token(c, standard) || cost_bits(c) + 3 - cost_bits(standard) > s.set.most_extra_bits) return;
      if (nsecond_tokens < max_candidates) second_tokens[nsecond_tokens++] = c;
    });
    s.tab[b].value = old_b;
    s.tab[a].value = old_a;
    const auto form_of = [&](std::size_t j) {
      trial_form form{};
      form.rejoin = true;
      form.has_second = true;
      form.second = second_tokens[j];
      return form;
    };
    best = looks_at_pairs(s, first, q, nsecond_tokens, form_of,
                          [&](std::size_t) { return screened ? s.set.first_look : s.set.horizon; }, screened,
                          sp.first_look_margin, best);
  }
  return best;
}

// Two changes far apart, where no single change pays: a near miss at q,
// together with one of the first few later tokens of the current parse cut
// short where the next token could read an entry that the near miss made
// (note_readers), tried by rejoining trials. A cut that enters a new
// position pays only when some later token reads it; on record arrays and
// in text that later token lies a record, a line or a sentence on, and it
// reads the entry only once a token begins at the position of the same
// context, which the current parse covers with a run. Returns the far pair's change when it beats
// best, else best as it was.
change far_pair_at(search& s, pos_t q, const sweep_plan& sp, const near_misses& near, change best) {
  std::size_t order[max_candidates];
  nearest_first(near, order);
  trial_form rejoining_form{};
  rejoining_form.rejoin = true;
  for (std::size_t i = 0; i < near.n && i < s.set.near_misses_paired; ++i) {
    const token first = near.c[order[i]];
    // Where the first look met the current parse, or, if it stopped
    // before, where a longer trial does.
    meeting_note meet = near.meet[order[i]];
    if (!meet.met) meet = trial(s, first, q, s.set.first_look + far_span, rejoining_form, true).meet;
    const far_cuts cuts = note_readers(s, meet, q + s.set.first_look + far_span);
    const auto form_of = [&](std::size_t r) {
      trial_form form = rejoining_form;
      form.has_far = true;
      form.far = cuts.cut[r];
      return form;
    };
    // Each first look goes as far as its cut and a little beyond.
    best = looks_at_pairs(s, first, q, cuts.n, form_of,
                          [&](std::size_t r) { return cuts.cut[r].at - q + s.set.first_look; }, true,
                          sp.first_look_margin, best);
  }
  return best;
}

}  // namespace
}  // namespace zpk
