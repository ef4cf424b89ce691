// The candidates in place of a token, and the single-token choice among them:
// a first look at each, and a second look to the horizon at those that come
// near paying. Uses trial.h.
//
// Where one token changed at a time no longer pays, the higher levels also
// try trials that rejoin the current parse (trial.h). Such trials are cheap,
// so they try a run cut at any length, not only the few that the others try;
// the candidates whose first look comes near paying (the near misses) are
// kept for the pairs (pairs.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "search.h"
#include "trial.h"

namespace zpk {
namespace {

// Run extras worth trying for a run that could reach extra `longest`: the
// longest and a few shorter ones, which end the run elsewhere and change what
// is entered next; each cheaper length class's top (0, 3, 10, and where
// extension bytes are saved, 265, 520, ...). Breadth 0 tries one shorter
// run and the tops 0, 3 and 10; breadth 1 three shorter ones and 1 as well;
// breadth 2 every extra up to 10.
template <class Try>
void for_each_run_extra(const search& s, std::uint32_t longest, std::uint32_t every_cut_up_to, Try&& try_extra) {
  const std::uint32_t shorter = 3;
  for (std::uint32_t d = 0; d <= shorter && d <= longest; ++d) try_extra(longest - d);
  const std::uint32_t below = longest >= shorter ? longest - shorter : 0;  // those above are tried
  if (s.set.breadth == 2) {
    for (std::uint32_t n = 0; n <= 10 && n < below; ++n) try_extra(n);
    for (std::uint32_t n = 11; n < below && n <= every_cut_up_to; ++n) try_extra(n);  // rejoining: every cut
  } else {
    for (std::uint32_t n : {0u, 1u, 3u, 10u})
      if (n < below) try_extra(n);
  }
  // Of the tops that save extension bytes, the two nearest the longest: a run
  // cut further back leaves more to code than its bytes save.
  if (below > 265) {
    const std::uint64_t nearest = 265 + (below - 1 - 265) / ext_continue * ext_continue;
    if (nearest >= 265 + ext_continue) try_extra(static_cast<std::uint32_t>(nearest - ext_continue));
    try_extra(static_cast<std::uint32_t>(nearest));
  }
}

// The tokens tried in place of `current` at q: every kind that is valid
// there, with the table as it stands, and the run extras above, every one up
// to every_cut_up_to among them (0 but in a rejoining first look). Breadth 0 tries
// only shorter runs of the current token's own kind, where nearly all of the
// gain lies.
template <class Try>
void for_each_candidate(search& s, pos_t q, token current, std::uint32_t every_cut_up_to, Try&& try_token) {
  const bool every_kind = s.set.breadth > 0;
  if (every_kind || current.kind == match_kind) {
    const pos_t m1 = s.tab[slot_of(s, q)].value;
    const pos_t x1 = extent(s, m1, q);
    if (x1 > 0)
      for_each_run_extra(s, static_cast<std::uint32_t>(x1 - 1), every_cut_up_to,
                         [&](std::uint32_t n) { try_token(token{n, match_kind}); });
  }
  if (every_kind) try_token(token{0, pair_kind});
  if (!every_kind && current.kind != literal_match_kind) return;
  const pos_t m2 = second_prediction(s, q);
  if (q + 1 == s.raw) {
    if (s.inb[m2] == tail_byte) try_token(token{0, literal_match_kind});
    return;
  }
  const pos_t x2 = extent(s, m2, q + 1);
  if (x2 > 0)
    for_each_run_extra(s, static_cast<std::uint32_t>(x2 - 1), every_cut_up_to,
                       [&](std::uint32_t n) { try_token(token{n, literal_match_kind}); });
}

// Puts n indices in the order of their costs, equals in the order they came:
// a few dozen at most, sorted in place (the codec allocates nothing of its
// own beyond its workspace).
void sort_by_cost(std::size_t* index, std::size_t n, const std::int64_t* cost) {
  for (std::size_t i = 1; i < n; ++i) {
    const std::size_t v = index[i];
    std::size_t j = i;
    for (; j > 0 && cost[index[j - 1]] > cost[v]; --j) index[j] = index[j - 1];
    index[j] = v;
  }
}

// How the candidates of a first and second look are looked at:
//   screened      a first look with a short horizon first; else the first
//                 look goes to the horizon and is the answer
//   margin        how near paying a first look must come for a second look
//                 (the shortlist keeps the first max_candidates that do: a
//                 full one changes the bytes)
//   second_looks  how many of the shortlist are looked at again
//   cheapest_first  in the order of their first looks (equals in the order
//                 tried), else in the order tried
//   noting        the first looks note where they first meet the current
//                 parse
struct look_plan {
  bool screened;
  std::int64_t margin;
  std::size_t second_looks;
  bool cheapest_first;
  bool noting;
};

// Where the compiler takes the GNU attribute (g++, clang, MinGW) the inlining
// is forced; elsewhere the helper is an ordinary inline function.
#if defined(__GNUC__)
#define ZPK_FORCE_INLINE [[gnu::always_inline]] inline
#else
#define ZPK_FORCE_INLINE inline
#endif

// The one first-look / second-look helper. for_each_try(look) calls
// look(first, form_index, ahead) for each candidate: a trial of `first` in
// the form form_of(form_index), `ahead` bytes ahead of q, whose result it returns (for callers
// that keep the near misses). Where screened, the candidates that come
// within the margin are looked at again up to the horizon, unless a first
// look ended before its horizon and so already gave the full answer.
// Returns the change of the candidate that beats best, else best as it was.
// Forced inline: called once per token, and, kept apart, the call and its
// closures cost about 0.6 % more instructions at level 5 than the loops had
// when each caller wrote them out.
template <class FormOf, class ForEachTry>
ZPK_FORCE_INLINE change first_and_second_looks(search& s, pos_t q, const look_plan& lp, change best,
                                               FormOf&& form_of, ForEachTry&& for_each_try) {
  token first[max_candidates];
  std::size_t form_index[max_candidates];
  std::int64_t looked[max_candidates];
  bool ended[max_candidates];
  std::size_t n = 0;
  for_each_try([&](token c, std::size_t i, pos_t ahead) {
    const trial_result r = trial(s, c, q, ahead, form_of(i), lp.noting);
    if (lp.screened) {
      if (r.delta <= lp.margin && n < max_candidates) {
        first[n] = c;
        form_index[n] = i;
        looked[n] = r.delta;
        ended[n++] = !r.horizon_reached;
      }
    } else if (r.delta < best.delta) {
      best = change{c, r.delta, form_of(i)};
    }
    return r;
  });
  std::size_t order[max_candidates];
  if (lp.cheapest_first) {
    for (std::size_t j = 0; j < n; ++j) order[j] = j;
    sort_by_cost(order, n, looked);
  }
  for (std::size_t j = 0; j < n && j < lp.second_looks; ++j) {
    const std::size_t r = lp.cheapest_first ? order[j] : j;
    const std::int64_t d = ended[r] ? looked[r] : trial(s, first[r], q, s.set.horizon, form_of(form_index[r])).delta;
    if (d < best.delta) best = change{first[r], d, form_of(form_index[r])};
  }
  return best;
}

// The cheapest change in place of `current` at q by trials of the given
// form, if it beats `best`; otherwise `best` as it was: a first look at each
// candidate with a short horizon, and a second look, in the order tried, at
// those that come close to paying then. Each candidate's first look (noting
// its first meeting, if asked) goes to first_look(c, result), for callers
// that keep the near misses.
template <class FirstLook>
change cheapest_by_trials(search& s, pos_t q, token current, const trial_form& form, std::uint32_t every_cut_up_to, bool noting,
                          std::int64_t first_look_margin, change best, FirstLook&& first_look) {
  const bool screened = s.set.first_look < s.set.horizon;
  const look_plan lp{screened, first_look_margin, max_candidates, false, noting};
  return first_and_second_looks(
      s, q, lp, best, [&](std::size_t) -> const trial_form& { return form; },
      [&](auto&& look) {
        for_each_candidate(s, q, current, every_cut_up_to, [&](token c) {
          if (same_token(c, current)) return;
          if (cost_bits(c) + 3 - cost_bits(current) > s.set.most_extra_bits) return;
          first_look(c, look(c, 0, screened ? s.set.first_look : s.set.horizon));
        });
      });
}

// The cheapest change in place of `current` at q by trials that follow the
// standard token where the parses part; `current` itself, and 0, when
// nothing pays.
change cheapest_at(search& s, pos_t q, token current, std::int64_t first_look_margin) {
  return cheapest_by_trials(s, q, current, trial_form{}, 0, false, first_look_margin, change{current, 0, trial_form{}},
                            [](token, const trial_result&) {});
}

// The cheapest change in place of `current` at q by rejoining trials, if it
// beats `best`; otherwise `best` as it was. The candidates whose first look
// comes near paying are kept in `near`, for the pairs.
change cheapest_rejoining_at(search& s, pos_t q, token current, const sweep_plan& sp, change best,
                             near_misses& near) {
  near.n = 0;
  trial_form form{};
  form.rejoin = true;
  // Rejoining trials are cheap: their candidates cut a run at every length.
  // Far pairs start from where the first looks met the current parse.
  return cheapest_by_trials(s, q, current, form, s.set.every_cut_up_to, s.set.far_pairs && sp.pairs, sp.first_look_margin, best,
                            [&](token c, const trial_result& r) {
                              if (r.delta <= s.set.near_miss_bits && r.delta != rejected && near.n < max_candidates) {
                                near.c[near.n] = c;
                                near.meet[near.n] = r.meet;
                                near.delta[near.n++] = r.delta;
                              }
                            });
}

}  // namespace
}  // namespace zpk
