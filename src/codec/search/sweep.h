// A sweep: every token of the current parse re-decided in order, in the way
// of the sweep under way (following, rejoining, with pairs), or a piece at
// a time by the beam; each change that pays is adopted into the current
// parse. Uses candidates.h, pairs.h and beam.h.
//
// The search keeps a whole parse (the list of tokens) and improves it in
// forward sweeps. The first sweep starts from the standard packer's parse.
// At each token the sweep tries other tokens in its place (trials, trial.h)
// and scores each by the bits it changes. The cheapest change is kept, and
// the sweep moves on.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "beam.h"
#include "candidates.h"
#include "pairs.h"
#include "search.h"

namespace zpk {
namespace {

// Whether the caller has asked the search to end; only a report can have
// made it so, since only the report's function runs beside the search.
inline bool stopped(const search& s) { return s.stop != nullptr && *s.stop; }

// Tells the caller that the stream covers the input up to `done`, unless
// it has been told as much already.
void tell(search& s, pos_t done) {
  if (s.report.fn == nullptr || done <= s.told) return;
  s.told = done;
  s.report.fn(s.report.context, done, s.raw);
}

// A sweep tells how far it has come each time it is this many bytes further:
// often enough for a percentage on the screen, seldom enough to cost nothing
// beside the trials.
constexpr pos_t progress_step = 4096;

// The share of the segment that the sweep at q stands for.
inline void tell_sweep(search& s, pos_t q) {
  if (s.report.fn == nullptr || s.nsweeps == 0) return;
  const pos_t into = std::min(q, s.seg_until) - s.seg_from;
  const pos_t done = s.seg_from + ((s.seg_until - s.seg_from) * s.sweep_no + into) / s.nsweeps;
  if (done >= s.told + progress_step) tell(s, done);
}

// The current parse's tokens that begin before p are dropped.
void drop_current_before(search& s, pos_t p) {
  while (s.head < s.ntoks && s.at[s.head] < p) ++s.head;
}

// How a segment's sweep `pass` decides each token: its way, whether it
// tries pairs, and the margin of its first looks.
sweep_plan plan_of_sweep(const search& s, int pass) {
  const auto n = static_cast<std::size_t>(pass);
  const auto sweeps = static_cast<std::size_t>(s.set.sweeps);
  sweep_plan sp{s.set.ways[n], n + s.set.pair_sweeps >= sweeps, s.set.first_look_margin, false, 0};
  if (n == 0 && s.set.first_sweep_margin != 0) sp.first_look_margin = s.set.first_sweep_margin;
  return sp;
}

// The cheapest change at q in the way of the sweep under way (sweep_way),
// for a sweep that does not only follow.
change cheapest_other_way_at(search& s, pos_t q, token current, const sweep_plan& sp) {
  change best{current, 0, trial_form{}};
  if (sp.way == sweep_way::both) best = cheapest_at(s, q, current, sp.first_look_margin);
  near_misses near;
  best = cheapest_rejoining_at(s, q, current, sp, best, near);
  if (best.delta >= 0 && near.n > 0 && sp.pairs) best = pair_at(s, q, sp, near, best);
  if (best.delta >= 0 && near.n > 0 && sp.pairs && s.set.far_pairs) best = far_pair_at(s, q, sp, near, best);
  return best;
}

// Makes the current parse what the trial of `chosen` at q, in the form
// given, found: the tokens it recorded after the chosen one replace
// toks[head, end_index), and the chosen one is left to join the out tokens,
// for which the gap keeps a slot. False, with nothing changed, when the
// arrays or the list of changed stretches have no room for it.
bool adopt_tokens(search& s, pos_t q, const token* chosen, std::size_t nchosen, const trial_form& form) {
  // The same steps as the trial that chose it: it cannot be given up.
  const trial_result r = trial_of(s, trial_plan{chosen, nchosen, s.set.horizon, form, false, true}, q);
  assert(r.delta < 0 && r.delta != rejected);
  const std::size_t follow = r.nrec - 1;
  if (r.end_index - s.nout < follow + 1) return false;
  if (s.lookups_listed && s.nmods + r.nrec_mods > most_mods) return false;
  s.head = r.end_index - follow;
  std::memcpy(s.toks + s.head, s.rec + 1, follow * sizeof(token));
  pos_t p = q + covered(chosen[0]);
  for (std::size_t k = s.head; k < s.head + follow; ++k) {
    s.at[k] = p;
    p += covered(s.toks[k]);
  }
  if (s.lookups_listed) note_changes(s, s.rec_mods, r.nrec_mods);
  return true;
}

bool adopt(search& s, pos_t q, const change& c) { return adopt_tokens(s, q, &c.first, 1, c.form); }

// One sweep from position `from` as planned, the table being as the stream
// leaves it there: every token of the current parse is re-decided in order,
// up to the first token boundary at or past `until`, or before, where the
// arrays have no room for a change; the tokens chosen are left as out
// tokens. Returns the position they reach.
pos_t sweep(search& s, const sweep_plan& sp, pos_t from, pos_t until) {
  list_lookups(s);
  s.beam_next = from;
  pos_t q = from;
  while (q < until && !stopped(s)) {
    tell_sweep(s, q);
    // The current parse's tokens that begin before q are replaced.
    drop_current_before(s, q);
    while (s.mod_first < s.nmods && s.mods[s.mod_first].end <= q) ++s.mod_first;
    const bool begins_here = s.head < s.ntoks && s.at[s.head] == q;
    change c{};
    bool adopted = false;
    if (begins_here && valid(s, s.toks[s.head], q)) {
      const token current = s.toks[s.head];
      c = sp.recoding                   ? change{current, 0, trial_form{}}
          : sp.way == sweep_way::follow ? cheapest_at(s, q, current, sp.first_look_margin)
                                        : cheapest_other_way_at(s, q, current, sp);
      if (sp.recoding && q >= s.beam_next) {
        std::int64_t d = 0;
        const std::size_t n = recode_piece(s, q, sp.recode_span, d);
        if (n != 0 && adopt_tokens(s, q, s.beam_chain, n, trial_form{})) {
          c = change{s.beam_chain[0], d, trial_form{}};
          adopted = true;
        }
      }
    } else {
      // An earlier change left a token here that no longer holds (or none
      // begins here): the standard token until the parses meet.
      c = change{standard_token(s, q), 0, trial_form{}};
    }
    if (c.delta < 0 && !adopted && !adopt(s, q, c)) {
      // Out of room: the segment ends here, or, at its start, where the
      // room is largest, keeps the current token.
      if (q > from) break;
      c = change{s.toks[s.head], 0, trial_form{}};
    }
    if (c.delta >= 0) {
      if (s.head == s.nout && !begins_here) break;
      // The current parse's token is consumed whether kept or replaced.
      if (begins_here) ++s.head;
    }
    enter_for_good(s, c.first, q);
    s.toks[s.nout++] = c.first;
    q += covered(c.first);
  }
  return q;
}

}  // namespace
}  // namespace zpk
