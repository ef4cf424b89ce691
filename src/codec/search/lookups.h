// The lists of lookups: for each slot, where the tokens of the current parse
// look it up, made at the start of each sweep, so that a trial whose parses
// have met again jumps from one lookup of a differing slot to the next; and
// the changed stretches, where a sweep's changes have made the lists stale.
// Also the one galloping search that the parts share. Uses search.h.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "search.h"

namespace zpk {
namespace {

// The changed stretch that contains p or comes first after it; nullptr if
// none.
inline const stretch* changed_from(const search& s, pos_t p) {
  const stretch* first = s.mods + s.mod_first;
  const stretch* last = s.mods + s.nmods;
  const stretch* m = std::upper_bound(first, last, p, [](pos_t v, const stretch& x) { return v < x.end; });
  return m == last ? nullptr : m;
}

// The first element of [first, last) for which before() is false, the range
// being partitioned by it (as std::partition_point finds it), for an answer
// that is likely near first: the range is narrowed from first on in doubling
// steps. The one galloping search of the search's parts; over reverse
// iterators it searches backwards from first (seek_listed).
template <class It, class Before>
It gallop_partition_point(It first, It last, Before&& before) {
  std::size_t step = 1;
  It lo = first;
  for (;;) {
    const It hi = static_cast<std::size_t>(last - lo) > step ? lo + step : last;
    if (hi == last || !before(*hi)) return std::partition_point(lo, hi, before);
    lo = hi + 1;
    step *= 2;
  }
}

// std::lower_bound over [first, last), for a key that is likely near first.
template <class T, class Key>
const T* gallop_lower_bound(const T* first, const T* last, const Key& key) {
  return gallop_partition_point(first, last, [&](const T& x) { return x < key; });
}

// The changed stretch that contains p or comes first after it, for a
// position p of a trial at or past where its together loop stands: found
// from mods[mod_near] on, near which it mostly lies.
inline const stretch* changed_from_near(const search& s, pos_t p) {
  const stretch* const first = s.mods + s.mod_near;
  const stretch* const last = s.mods + s.nmods;
  const stretch* m = gallop_partition_point(first, last, [p](const stretch& x) { return x.end <= p; });
  return m == last ? nullptr : m;
}

inline bool changed(const search& s, pos_t p) {
  const stretch* m = changed_from(s, p);
  return m != nullptr && m->begin <= p;
}

inline const std::uint64_t* lookups_begin(const search& s, std::uint32_t slot) {
  return s.lookups + s.lookup_start[slot];
}
inline const std::uint64_t* lookups_end(const search& s, std::uint32_t slot) {
  return s.lookups + s.lookup_start[slot + 1];
}

// The first of slot's listed lookups at key or after it (as std::lower_bound
// finds it). The search starts where the slot's last one ended and widens
// from there in doubling steps, since a trial looks at nearby positions, and
// the next trial starts close by; the answer is the same as a search of the
// whole list. (Where the lists were made anew since, the place is only a
// guess, kept inside the list.)
const std::uint64_t* seek_listed(search& s, std::uint32_t slot, std::uint64_t key) {
  const std::uint64_t* const first = lookups_begin(s, slot);
  const std::uint64_t* const last = lookups_end(s, slot);
  slot_seek& e = s.seek[slot];
  const std::uint64_t* found = nullptr;
  {
    const std::uint64_t* const hint = first + std::min<std::size_t>(e.seek_index, static_cast<std::size_t>(last - first));
    if (hint == last || *hint >= key) {
      // The answer is at the hint or before it: the first of [first, hint]
      // at key or after it, found from the hint backwards.
      using backwards = std::reverse_iterator<const std::uint64_t*>;
      found = gallop_partition_point(backwards(hint), backwards(first), [key](std::uint64_t x) { return x >= key; }).base();
    } else {
      found = gallop_lower_bound(hint + 1, last, key);
    }
  }
  e.seek_index = static_cast<std::uint32_t>(found - first);
  return found;
}

// Where a token of the current parse at p or later next looks up slot;
// never if none. The changed stretches stay as they are through a trial, and
// a trial asks at rising positions, so a lookup found from an earlier
// position is still the next one from any position up to it: the answer is
// kept for the trial's later questions.
constexpr pos_t never = ~pos_t{0};
pos_t next_lookup(search& s, std::uint32_t slot, pos_t p) {
  slot_seek& e = s.seek[slot];
  if (e.sought == s.gen && e.next_at >= p) return e.next_at == UINT32_MAX ? never : pos_t{e.next_at};
  const std::uint64_t* const last = lookups_end(s, slot);
  const std::uint64_t* it = seek_listed(s, slot, p << 2);
  pos_t found = never;
  while (it != last) {
    const pos_t where = *it >> 2;
    const stretch* m = changed_from_near(s, where);
    if (m == nullptr || m->begin > where) {
      found = where;
      break;
    }
    it = gallop_lower_bound(it, last, m->end << 2);  // the listed tokens there are gone
  }
  // Lookups are made from positions below the input's size, which fits in 32
  // bits, so UINT32_MAX is free to stand for never.
  e.sought = s.gen;
  e.next_at = found == never ? UINT32_MAX : static_cast<std::uint32_t>(found);
  return found;
}

// The latest store into slot by a token of the current parse from position
// `from` up to `to`, as listed, among those it positions `counts` accepts;
// 0 if none (no store holds position 0).
template <class Counts>
std::uint32_t latest_listed_store(search& s, std::uint32_t slot, pos_t from, pos_t to, Counts&& counts) {
  const std::uint64_t* const first = lookups_begin(s, slot);
  const std::uint64_t* const last = lookups_end(s, slot);
  // Most slots are looked up nowhere near: no search for those.
  if (first == last || (last[-1] >> 2) < from || (*first >> 2) >= to) return 0;
  const std::uint64_t* it = seek_listed(s, slot, to << 2);
  while (it != first) {
    const std::uint64_t e = *--it;
    const pos_t where = e >> 2;
    if (where < from) return 0;
    if ((e & 3) == 2 || changed(s, where) || !counts(where)) continue;
    return static_cast<std::uint32_t>(where + (e & 1));
  }
  return 0;
}

// Lists the current parse's lookups, at the start of a sweep; the lists
// have room for two per token of the arrays.
void list_lookups(search& s) {
  s.nmods = 0;
  s.mod_first = 0;
  s.lookups_listed = s.set.horizon > short_horizon;
  if (!s.lookups_listed) return;
  std::fill_n(s.lookup_start, htable_entries + 1, std::uint32_t{0});
  for (std::size_t k = s.head; k < s.ntoks; ++k) {
    ++s.lookup_start[slot_of(s, s.at[k]) + 1];
    ++s.lookup_start[slot_of(s, s.at[k] + 1) + 1];
  }
  for (std::size_t slot = 0; slot < htable_entries; ++slot) s.lookup_start[slot + 1] += s.lookup_start[slot];
  // lookup_start[slot] counts up as the lists fill, ending where the next
  // slot's list begins; it is moved back after.
  for (std::size_t k = s.head; k < s.ntoks; ++k) {
    const pos_t p = s.at[k];
    const std::uint64_t second = s.toks[k].kind == match_kind ? 2 : 1;
    s.lookups[s.lookup_start[slot_of(s, p)]++] = p << 2;
    s.lookups[s.lookup_start[slot_of(s, p + 1)]++] = p << 2 | second;
  }
  for (std::size_t slot = htable_entries; slot > 0; --slot) s.lookup_start[slot] = s.lookup_start[slot - 1];
  s.lookup_start[0] = 0;
}

// Notes the n stretches of a change that the sweep adopts; the caller has made
// sure that they fit (adopt).
void note_changes(search& s, const stretch* changes, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    stretch add = changes[i];
    if (add.begin >= add.end) continue;
    // Merged with every stretch it meets, then put in its place.
    stretch* first = s.mods + s.mod_first;
    stretch* last = s.mods + s.nmods;
    stretch* lo = std::lower_bound(first, last, add.begin, [](const stretch& x, pos_t v) { return x.end < v; });
    stretch* hi = lo;
    while (hi != last && hi->begin <= add.end) {
      add.begin = std::min(add.begin, hi->begin);
      add.end = std::max(add.end, hi->end);
      ++hi;
    }
    const std::size_t removed = static_cast<std::size_t>(hi - lo);
    if (removed == 0) {
      std::memmove(lo + 1, lo, static_cast<std::size_t>(last - lo) * sizeof(stretch));
      ++s.nmods;
    } else if (removed > 1) {
      std::memmove(lo + 1, hi, static_cast<std::size_t>(last - hi) * sizeof(stretch));
      s.nmods -= removed - 1;
    }
    *lo = add;
  }
}

}  // namespace
}  // namespace zpk
