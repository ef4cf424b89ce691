// The exact table: its entries as the parse so far leaves them, the stores a
// trial makes into it with their undo log, the notes by which a trial tells
// its own values from the current parse's, and the lazy stores of the shared
// tokens that a trial passes over. Then the tokens against the table: the
// standard token at a position, whether a token is valid there, and what a
// trial's parse takes where it has met the current one. Uses search.h and
// lookups.h.
//
// The table stays exact throughout: every trial is undone from the log, and
// the stores of the tokens a trial jumps over are made only where an entry
// is next used (settle).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lookups.h"
#include "search.h"

namespace zpk {
namespace {

void clear_table(search& s) {
  for (std::size_t slot = 0; slot < htable_entries; ++slot) s.tab[slot].value = 0;
}

// --- the table: stores made for good, and stores made in a trial -----------

inline void store(search& s, std::uint32_t slot, pos_t p) {
  s.tab[slot].value = static_cast<std::uint32_t>(p);
}

inline void stamp(search& s, std::uint32_t slot, std::uint32_t value) {
  s.tab[slot].stamp = s.gen;
  s.tab[slot].current_value = value;
  s.touched[s.ntouched++] = slot;
}

void settle_slot(search& s, std::uint32_t slot);

// Puts a slot that a store of one parse alone may have set apart on the list
// of those to compare where the parses meet again.
inline void note_stored(search& s, std::uint32_t slot) {
  if (s.lookups_listed && s.seek[slot].stored_in != s.phase) {
    s.seek[slot].stored_in = s.phase;
    s.stored[s.nstored++] = slot;
  }
}

// Before a slot is used: the stores that the trial passed over are made.
inline void settle(search& s, std::uint32_t slot) {
  if (s.npassed == 0) return;
  // Most calls find the slot settled already: that is answered here, without
  // a call.
  const slot_state& e = s.tab[slot];
  if (e.settled == s.gen && e.stretches_settled == s.npassed) return;
  settle_slot(s, slot);
}

// A store of the parse under trial. The current parse's value of a slot is
// recorded before the trial first changes it, so that the two can be compared.
inline void trial_store(search& s, std::uint32_t slot, pos_t p) {
  settle(s, slot);
  note_stored(s, slot);
  if (s.tab[slot].stamp != s.gen) stamp(s, slot, s.tab[slot].value);
  s.log[s.nlog++] = {slot, s.tab[slot].value};
  s.tab[slot].value = static_cast<std::uint32_t>(p);
}

// A store of the current parse where the trial's parse goes another way.
inline void current_store(search& s, std::uint32_t slot, pos_t p) {
  settle(s, slot);
  note_stored(s, slot);
  if (s.tab[slot].stamp != s.gen) {
    stamp(s, slot, static_cast<std::uint32_t>(p));
  } else {
    s.tab[slot].current_value = static_cast<std::uint32_t>(p);
  }
}

// A store that both parses make: their values agree afterwards.
inline void shared_store(search& s, std::uint32_t slot, pos_t p) {
  settle(s, slot);
  if (s.tab[slot].stamp == s.gen) s.tab[slot].current_value = static_cast<std::uint32_t>(p);
  s.log[s.nlog++] = {slot, s.tab[slot].value};
  s.tab[slot].value = static_cast<std::uint32_t>(p);
}

inline bool differs(search& s, std::uint32_t slot) {
  settle(s, slot);
  return s.tab[slot].stamp == s.gen && s.tab[slot].current_value != s.tab[slot].value;
}

void undo_to(search& s, std::size_t mark) {
  while (s.nlog > mark) {
    const undo_entry u = s.log[--s.nlog];
    s.tab[u.slot].value = u.old;
  }
  s.npassed = 0;
}

void next_generation(search& s) {
  s.ntouched = 0;
  s.nstored = 0;
  s.npassed = 0;
  if (++s.gen == 0) {
    for (std::size_t slot = 0; slot < htable_entries; ++slot)
      s.tab[slot].stamp = s.tab[slot].apart = s.tab[slot].settled = 0;
    if (s.lookups_listed)
      for (std::size_t slot = 0; slot < htable_entries; ++slot) s.seek[slot].sought = 0;
    s.gen = 1;
  }
}

// A new phase of passing over shared tokens; the values noted in an earlier
// one are stale.
std::uint32_t next_phase(search& s) {
  if (++s.phase == 0) {
    std::memset(s.shared_value, 0, htable_entries * sizeof *s.shared_value);
    if (s.lookups_listed)
      for (std::size_t slot = 0; slot < htable_entries; ++slot) s.seek[slot].stored_in = 0;
    s.phase = 1;
  }
  return s.phase;
}

// The phase that noted a slot's shared store, in the high half as tagged.
inline std::uint64_t noted_phase(std::uint64_t noted) { return noted & ~std::uint64_t{0xFFFFFFFF}; }

// Whether p lies in one of the passed stretches from index `from` on; they
// come in the order of their positions.
inline bool in_passed(const search& s, std::size_t from, pos_t p) {
  const passed_stretch* first = s.passed + from;
  const passed_stretch* last = s.passed + s.npassed;
  const passed_stretch* m =
      std::upper_bound(first, last, p, [](pos_t v, const passed_stretch& x) { return v < x.end; });
  return m != last && m->begin <= p;
}

// Makes the latest store into slot of the stretches passed over since the
// slot was last settled or stored, in both parses' values: those stores are
// the same in both, and later than anything before them.
void settle_slot(search& s, std::uint32_t slot) {
  slot_state& e = s.tab[slot];
  const std::size_t done = e.settled == s.gen ? e.stretches_settled : 0;
  if (done == s.npassed) return;
  e.settled = s.gen;
  e.stretches_settled = static_cast<std::uint32_t>(s.npassed);
  std::uint32_t value = 0;
  // A note of a later phase hides an earlier one, but the later is the one
  // that counts.
  const std::uint64_t noted = s.shared_value[slot];
  if (noted_phase(noted) >= s.passed[done].phase && noted_phase(noted) <= s.passed[s.npassed - 1].phase)
    value = static_cast<std::uint32_t>(noted);
  if (s.lookups_listed) {
    const std::uint32_t listed = latest_listed_store(s, slot, s.passed[done].begin, s.passed[s.npassed - 1].end,
                                                     [&](pos_t where) { return in_passed(s, done, where); });
    value = std::max(value, listed);
  }
  if (value == 0) return;
  if (e.value != value) {
    s.log[s.nlog++] = {slot, e.value};
    e.value = value;
  }
  if (e.stamp == s.gen) e.current_value = value;
}

// Notes a store of a shared token that a trial steps over without making it.
inline void note_shared(search& s, std::uint32_t slot, pos_t value, std::uint64_t phase) {
  s.shared_value[slot] = phase | static_cast<std::uint32_t>(value);
}

// Makes the latest store into slot by the shared tokens that the trial has
// passed over since position from, noted or listed, if any. Stores come at
// rising positions, so the larger value is the later one.
inline void bring_up_to_date(search& s, std::uint32_t slot, pos_t from, pos_t p, std::uint64_t phase) {
  settle(s, slot);
  std::uint32_t value = 0;
  const std::uint64_t noted = s.shared_value[slot];
  if (noted_phase(noted) == phase) value = static_cast<std::uint32_t>(noted);
  if (s.lookups_listed) value = std::max(value, latest_listed_store(s, slot, from, p, [](pos_t) { return true; }));
  if (value != 0 && s.tab[slot].value != value) shared_store(s, slot, value);
}

// A slot that differed gets the same store in both parses.
inline void resolve(search& s, std::uint32_t slot, std::size_t& apart) {
  if (s.tab[slot].apart == s.gen) {
    s.tab[slot].apart = 0;
    if (s.lookups_listed) s.apart_next[s.seek[slot].apart_at] = never;
    --apart;
  }
}

// --- tokens against the table -----------------------------------------------

// The slots a token at p enters, in order; the second is used by pairs and
// literal-matches only.
inline bool enters_two(token t) { return t.kind != match_kind; }

// The prediction at q + 1 once q is entered, as a literal-match at q sees it.
inline pos_t second_prediction(search& s, pos_t q) {
  const std::uint32_t first = slot_of(s, q);
  settle(s, first);
  settle(s, slot_of(s, q + 1));
  const std::uint32_t saved = s.tab[first].value;
  store(s, first, q);
  const pos_t m2 = s.tab[slot_of(s, q + 1)].value;
  s.tab[first].value = saved;
  return m2;
}

// True when the token at p decodes to the input with the table as it stands.
bool valid(search& s, token t, pos_t p) {
  switch (t.kind) {
    case pair_kind:
      return p + 1 <= s.raw;
    case match_kind:
      settle(s, slot_of(s, p));
      return run_holds(s, s.tab[slot_of(s, p)].value, p, pos_t{t.n} + 1);
    default: {
      const pos_t m2 = second_prediction(s, p);
      // At the last position the run falls on the tail byte, as in the
      // standard packer: only with run extra 0, and only when the prediction
      // there is the tail byte's value.
      if (p + 1 == s.raw) return t.n == 0 && s.inb[m2] == tail_byte;
      return run_holds(s, m2, p + 1, pos_t{t.n} + 1);
    }
  }
}

// The standard packer's token at p.
token standard_token(search& s, pos_t p) {
  settle(s, slot_of(s, p));
  const pos_t m1 = s.tab[slot_of(s, p)].value;
  const pos_t x1 = extent(s, m1, p);
  if (x1 > 0) return {static_cast<std::uint32_t>(x1 - 1), match_kind};
  const pos_t m2 = second_prediction(s, p);
  if (p + 1 == s.raw) {
    if (s.inb[m2] == tail_byte) return {0, literal_match_kind};
    return {0, pair_kind};
  }
  const pos_t x2 = extent(s, m2, p + 1);
  if (x2 > 0) return {static_cast<std::uint32_t>(x2 - 1), literal_match_kind};
  return {0, pair_kind};
}

inline void enter_for_good(search& s, token t, pos_t p) {
  store(s, slot_of(s, p), p);
  if (enters_two(t)) store(s, slot_of(s, p + 1), p + 1);
}

inline void enter_in_trial(search& s, token t, pos_t p) {
  trial_store(s, slot_of(s, p), p);
  if (enters_two(t)) trial_store(s, slot_of(s, p + 1), p + 1);
}

inline void enter_for_current(search& s, token t, pos_t p) {
  current_store(s, slot_of(s, p), p);
  if (enters_two(t)) current_store(s, slot_of(s, p + 1), p + 1);
}

// The token that a trial's parse takes at p, where the current parse has t
// and the two parses meet: t itself while the predictions that the standard
// packer would look at there are the same in both; where one of them differs,
// the trial's parse decides afresh, as the standard packer would.
inline token continuation(search& s, token t, pos_t p) {
  const std::uint32_t s1 = slot_of(s, p);
  const std::uint32_t s2 = slot_of(s, p + 1);
  if (differs(s, s1) || (s2 != s1 && differs(s, s2))) return standard_token(s, p);
  return t;
}

}  // namespace
}  // namespace zpk
