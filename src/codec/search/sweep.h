// A sweep: every token of the current parse re-decided in order, in the way
// of the sweep under way (following, rejoining, with pairs), or a stretch at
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

// Starts a segment's sweep `pass`: its way, whether it tries pairs, and the
// margin of its first looks.
void begin_sweep_way(search& s, int pass) {
  if (s.rp.nways == 0) return;
  const auto n = static_cast<std::size_t>(pass);
  s.way = s.rp.ways[n];
  s.pairs_now = n + s.rp.pairs >= s.rp.nways;
  s.margin = n == 0 && s.rp.first_margin != 0 ? s.rp.first_margin : s.lp.margin;
}

// The cheapest change at q in the way of the sweep under way (sweep_way),
// for a sweep that does not only follow; rejoin and has_second tell how the
// trial of the token returned goes, for adopt.
token cheapest_other_way_at(search& s, pos_t q, token current, std::int64_t& best) {
  best = 0;
  token chosen = s.way == sweep_way::both ? cheapest_at(s, q, current, best) : current;
  chosen = cheapest_rejoining_at(s, q, current, chosen, best);
  if (best >= 0 && s.nnear > 0 && s.pairs_now) chosen = pair_at(s, q, chosen, best);
  if (best >= 0 && s.nnear > 0 && s.pairs_now && s.rp.far) chosen = far_pair_at(s, q, chosen, best);
  return chosen;
}

// Makes the current parse what the trial of `chosen` at q found: the tokens
// it recorded after the chosen one replace toks[head, end_index), and the
// chosen one is left to join the out tokens, for which the gap keeps a slot.
// False, with nothing changed, when the arrays or the list of changed
// stretches have no room for it.
bool adopt_tokens(search& s, pos_t q, const token* chosen, std::size_t nchosen) {
  std::size_t end_index = 0;
  // The same steps as the trial that chose it: it cannot be given up.
  const std::int64_t d = trial_of(s, chosen, nchosen, q, s.lp.horizon, true, end_index);
  assert(d < 0 && d != rejected);
  (void)d;
  const std::size_t follow = s.nrec - 1;
  if (end_index - s.nout < follow + 1) return false;
  if (s.listed && s.nmods + s.nrec_mods > most_mods) return false;
  s.head = end_index - follow;
  std::memcpy(s.toks + s.head, s.rec + 1, follow * sizeof(token));
  pos_t at = q + covered(chosen[0]);
  for (std::size_t k = s.head; k < s.head + follow; ++k) {
    s.at[k] = at;
    at += covered(s.toks[k]);
  }
  if (s.listed) note_changes(s);
  return true;
}

bool adopt(search& s, pos_t q, token chosen) { return adopt_tokens(s, q, &chosen, 1); }

// One sweep from position `from`, the table being as the stream leaves it
// there: every token of the current parse is re-decided in order, up to the
// first token boundary at or past `until`, or before, where the arrays have
// no room for a change; the tokens chosen are left as out tokens. Returns
// the position they reach.
pos_t sweep(search& s, pos_t from, pos_t until) {
  list_lookups(s);
  s.rejoin = s.has_second = s.has_far = false;
  s.beam_next = from;
  pos_t q = from;
  while (q < until) {
    tell_sweep(s, q);
    // The current parse's tokens that begin before q are replaced.
    drop_current_before(s, q);
    while (s.mod_first < s.nmods && s.mods[s.mod_first].end <= q) ++s.mod_first;
    const bool begins_here = s.head < s.ntoks && s.at[s.head] == q;
    token chosen{};
    std::int64_t best = 0;
    bool adopted = false;
    if (begins_here && valid(s, s.toks[s.head], q)) {
      chosen = s.recoding                   ? s.toks[s.head]
               : s.way == sweep_way::follow ? cheapest_at(s, q, s.toks[s.head], best)
                                            : cheapest_other_way_at(s, q, s.toks[s.head], best);
      if (s.recoding && q >= s.beam_next) {
        std::int64_t d = 0;
        const std::size_t n = recode_stretch(s, q, d);
        if (n != 0 && adopt_tokens(s, q, s.beam_chain, n)) {
          chosen = s.beam_chain[0];
          best = d;
          adopted = true;
        }
      }
    } else {
      // An earlier change left a token here that no longer holds (or none
      // begins here): the standard packer's choice until the parses meet.
      chosen = greedy(s, q);
    }
    if (best < 0 && !adopted && !adopt(s, q, chosen)) {
      // Out of room: the segment ends here, or, at its start, where the
      // room is largest, keeps the current token.
      if (q > from) break;
      chosen = s.toks[s.head];
      best = 0;
    }
    s.rejoin = s.has_second = s.has_far = false;  // adopted, or not at all
    if (best >= 0) {
      if (s.head == s.nout && !begins_here) break;
      // The current parse's token is consumed whether kept or replaced.
      if (begins_here) ++s.head;
    }
    enter_for_good(s, chosen, q);
    s.toks[s.nout++] = chosen;
    q += covered(chosen);
  }
  return q;
}

}  // namespace
}  // namespace zpk
