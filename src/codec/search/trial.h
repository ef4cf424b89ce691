// One trial: the change in bits when a token (or several) replaces the
// current parse's token at a position. Uses table.h and lookups.h.
//
// The tokens that follow the change are those of the current parse wherever
// the predictions they were chosen on still stand, and the standard token
// where one of those changed, simulated only where the two parses differ.
// Once the two parses meet again at a token boundary, they differ only in
// some table entries; those matter only where a later token looks one of
// them up, so the trial jumps from one such lookup to the next (the lists of
// lookups.h find them), up to a horizon that grows with the level.
//
// A trial that rejoins (the higher levels) ends each run of the standard
// packer's, where the trial's parse is apart from the current one, at the
// last token boundary of the current parse that it reaches, so that the two
// meet again at once and the current parse's cuts beyond are kept.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>

#include "lookups.h"
#include "search.h"
#include "table.h"

namespace zpk {
namespace {

constexpr std::int64_t rejected = INT64_MAX;

// Where the parses meet: marks the slots whose two values differ, lists
// them in apart_list, and returns how many. At the first meeting any slot
// stamped so far may differ. At a later one only a slot that still differed
// when the parses last parted, or that one of them stored into since, can:
// the stores made while they were together, and those that settle makes,
// give both parses the same value. Comparing only those spares the look
// through every slot the trial ever stamped, which in closely repeating data
// is most of a long trial's time.
inline std::size_t mark_apart(search& s, bool first_meeting) {
  const std::uint32_t gen = s.gen;
  std::size_t n = 0;
  const std::uint32_t* compared = s.apart_list;
  // Short trials (no lists) meet seldom: they compare every stamped slot.
  if (first_meeting || !s.lookups_listed) {
    compared = s.touched;
    n = s.ntouched;
  } else {
    for (std::size_t a = 0; a < s.napart; ++a) {
      const std::uint32_t slot = s.apart_list[a];
      if (s.tab[slot].apart != gen) continue;
      // A slot still apart where the parses parted had no lookup in the
      // stretch they were together, or it would have been met there (the
      // loop stops at every lookup of a slot apart): that stretch holds no
      // store into it, so settling it over that stretch would change nothing.
      slot_state& e = s.tab[slot];
      if (e.settled == gen && std::size_t{e.stretches_settled} + 1 == s.npassed) e.stretches_settled = static_cast<std::uint32_t>(s.npassed);
      s.apart_list[n++] = slot;
    }
    // Those still apart are listed already.
    for (std::size_t i = 0; i < s.nstored; ++i)
      if (s.tab[s.stored[i]].apart != gen) s.apart_list[n++] = s.stored[i];
  }
  s.nstored = 0;
  std::size_t apart = 0;
  s.napart = 0;
  // Those apart are listed again in place, at or before where they were.
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t slot = compared[i];
    const bool d = differs(s, slot);
    s.tab[slot].apart = d ? gen : 0;
    if (d) {
      if (s.lookups_listed) {
        s.seek[slot].apart_at = static_cast<std::uint32_t>(s.napart);
        s.apart_next[s.napart] = 0;
      }
      s.apart_list[s.napart++] = slot;
    }
    apart += d;
  }
  return apart;
}

// The standard packer's token g at p, for a trial that rejoins: a run that
// reaches past a token boundary of the current parse (the first at or after
// p being that of toks[k]) but does not end on one is ended at the last it
// reaches, so that the parses meet there.
token rejoining(const search& s, token g, pos_t p, std::size_t k) {
  if (g.kind == pair_kind || k >= s.ntoks) return g;
  const pos_t end = p + covered(g);
  // The first boundary past the run's end, found from k on, near which it
  // lies: the same one as std::upper_bound over all of them finds.
  const pos_t* const after = gallop_lower_bound(s.at + k, s.at + s.ntoks, end + 1);
  if (after == s.at + k) return g;
  const pos_t boundary = *(after - 1);
  const pos_t first = g.kind == literal_match_kind ? 2 : 1;  // the least a run covers
  if (boundary < end && boundary >= p + first) g.n = static_cast<std::uint32_t>(boundary - p - first);
  return g;
}


// Where a trial first meets the current parse (at toks[k]) and the slots
// that differ there, for note_readers.
void note_meeting(const search& s, std::size_t k, meeting_note& m) {
  m.met = true;
  m.k = k;
  m.n = 0;
  for (std::size_t i = 0; i < s.napart && m.n < most_noted; ++i) {
    const std::uint32_t slot = s.apart_list[i];
    if (s.tab[slot].apart != s.gen) continue;
    m.slot[m.n] = slot;
    m.value[m.n++] = s.tab[slot].value;
  }
}

// Whether a far pair's trial lays its cut at p: where the pair put it, and
// only if the cut is valid with the table as the trial has it there.
inline bool lays_far_cut(search& s, const trial_form& f, pos_t p) {
  return f.has_far && p == f.far.at && p < s.raw && valid(s, f.far.cut, p);
}

// The trial of a plan's change at q, which replaces the current parse's
// token there (toks[head], which starts at q): the trial's parse follows the
// current one wherever the predictions its tokens were chosen on still
// stand, and takes the standard token elsewhere (continuation). The table is
// as before on return.
trial_result trial_of(search& s, const trial_plan plan, pos_t q) {
  next_generation(s);
  // The plan in locals, which the table's stores cannot alias: the loops
  // below read them at every step.
  const trial_form f = plan.form;
  const bool record = plan.record;
  std::size_t nrec = 0;
  std::size_t nrec_mods = 0;
  trial_result res;
  res.horizon_reached = false;
  res.meet.met = false;
  res.end_index = 0;
  const std::size_t mark = s.nlog;
  const pos_t horizon = q + plan.ahead;
  std::int64_t delta = 0;
  pos_t p = q;
  for (std::size_t i = 0; i < plan.nforced; ++i) {
    const token c = plan.forced[i];
    delta += cost_bits(c);
    enter_in_trial(s, c, p);
    if (record) s.rec[nrec++] = c;
    p += covered(c);
  }
  // A second change laid right after the first (pair_at has made sure that
  // it holds there).
  if (f.has_second) {
    delta += cost_bits(f.second);
    enter_in_trial(s, f.second, p);
    if (record) s.rec[nrec++] = f.second;
    p += covered(f.second);
  }
  std::size_t k = s.head;  // the current parse's next token, at position r
  pos_t r = q;
  pos_t apart_from = q;  // where the parses last parted
  std::size_t lookups_met = 0;
  s.mod_near = s.mod_first;
  bool first_meeting = true;

  for (;;) {
    // Apart: the current parse's tokens up to p are replaced.
    while (r < p && k < s.ntoks) {
      if (s.nlog + log_reserve > s.log_cap) {
        undo_to(s, mark);
        res.delta = rejected;
        res.nrec = nrec;
        res.nrec_mods = nrec_mods;
        return res;
      }
      const token t = s.toks[k++];
      enter_for_current(s, t, r);
      delta -= cost_bits(t);
      r += covered(t);
    }
    // At the end of the input, or of the segment's current parse, which a
    // trial reaches only from its last window.
    if (p >= s.raw || (k == s.ntoks && r <= p)) {
      if (record) s.rec_mods[nrec_mods++] = {apart_from, p};
      break;
    }
    const bool far_here = lays_far_cut(s, f, p);
    if (r != p || far_here || !same_token(s.toks[k], continuation(s, s.toks[k], p))) {
      if (p - apart_from > trial_span || s.nlog + log_reserve > s.log_cap) {
        undo_to(s, mark);
        res.delta = rejected;
        res.nrec = nrec;
        res.nrec_mods = nrec_mods;
        return res;
      }
      token g = standard_token(s, p);
      if (f.rejoin) g = rejoining(s, g, p, k);
      if (far_here) g = f.far.cut;
      enter_in_trial(s, g, p);
      delta += cost_bits(g);
      if (record) s.rec[nrec++] = g;
      p += covered(g);
      continue;
    }

    // Together again: the parses now differ only in table entries, and only
    // a lookup of one of those can change a later token. The tokens between
    // such lookups are the same in both parses, so they are passed over
    // without touching the table: their stores are only noted, and made
    // where a lookup needs them.
    if (record) s.rec_mods[nrec_mods++] = {apart_from, p};
    if (p >= horizon) {
      res.horizon_reached = true;
      break;
    }
    const std::uint32_t gen = s.gen;
    std::size_t apart = mark_apart(s, first_meeting);
    if (plan.noting && first_meeting) note_meeting(s, k, res.meet);
    first_meeting = false;
    const std::size_t together_from = k;
    const pos_t together_at = p;
    const std::uint64_t phase = std::uint64_t{next_phase(s)} << 32;
    bool diverged = false;
    while (apart > 0 && p < horizon && k < s.ntoks) {
      // Where the current parse is still as the sweep listed it, the next
      // token that looks up a differing slot is found in the lists, and the
      // tokens before it are jumped over; through a changed stretch, and for
      // short horizons, every token is stepped through.
      if (s.lookups_listed) {
        const stretch* m = changed_from_near(s, p);
        s.mod_near = m == nullptr ? s.nmods : static_cast<std::size_t>(m - s.mods);
        if (m == nullptr || m->begin > p) {
          pos_t target = m == nullptr ? never : m->begin;
          if (f.has_far && f.far.at >= p) target = std::min(target, f.far.at);
          // The changed stretches stay as they are through a trial, so a
          // lookup found from an earlier position that is not behind p is
          // still the next one; only those behind are asked again.
          for (std::size_t a = 0; a < s.napart; ++a) {
            if (s.apart_next[a] < p) s.apart_next[a] = next_lookup(s, s.apart_list[a], p);
            target = std::min(target, s.apart_next[a]);
          }
          if (target >= horizon) {
            res.horizon_reached = true;
            break;
          }
          if (target != p) {
            k = static_cast<std::size_t>(gallop_lower_bound(s.at + k, s.at + s.ntoks, target) - s.at);
            p = target;
            assert(k < s.ntoks && s.at[k] == p);
            continue;
          }
        }
      }
      const token t = s.toks[k];
      const std::uint32_t s1 = slot_of(s, p);
      const std::uint32_t s2 = slot_of(s, p + 1);
      if (s.tab[s1].apart != gen && s.tab[s2].apart != gen && !(f.has_far && p == f.far.at)) {
        note_shared(s, s1, p, phase);
        if (enters_two(t)) note_shared(s, s2, p + 1, phase);
        ++k;
        p += covered(t);
        continue;
      }
      if (s.nlog + log_reserve > s.log_cap || ++lookups_met > most_lookups_met) break;
      // The lookups here need the two entries as the passed tokens left them.
      bring_up_to_date(s, s1, together_at, p, phase);
      bring_up_to_date(s, s2, together_at, p, phase);
      if (lays_far_cut(s, f, p) || !same_token(t, continuation(s, t, p))) {
        diverged = true;
        break;
      }
      resolve(s, s1, apart);
      shared_store(s, s1, p);
      note_shared(s, s1, p, phase);
      if (enters_two(t)) {
        resolve(s, s2, apart);
        shared_store(s, s2, p + 1);
        note_shared(s, s2, p + 1, phase);
      }
      ++k;
      p += covered(t);
    }
    if (apart > 0 && p >= horizon && k < s.ntoks) res.horizon_reached = true;
    if (record && diverged)
      for (std::size_t i = together_from; i < k; ++i) s.rec[nrec++] = s.toks[i];
    if (diverged) apart_from = p;
    r = p;
    // Apart again, the trial's parse may read any entry: the stores passed
    // over are made as each entry is next used.
    if (diverged) s.passed[s.npassed++] = {together_at, p, phase};
    if (!diverged) {
      k = together_from;
      break;
    }
  }
  res.end_index = k;
  res.delta = delta;
  res.nrec = nrec;
  res.nrec_mods = nrec_mods;
  undo_to(s, mark);
  return res;
}

// The trial of token c in place of the current token at q, in the given
// form, looking `ahead` bytes past q; noting where it first meets the
// current parse if asked.
trial_result trial(search& s, token c, pos_t q, pos_t ahead, const trial_form& form, bool noting = false) {
  return trial_of(s, trial_plan{&c, 1, ahead, form, noting, false}, q);
}

}  // namespace
}  // namespace zpk
