// How hard each level searches: the settings of every layer, and the
// constants that all levels share. Uses tokens.h.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "tokens.h"

namespace zpk {
namespace {

// How the sweeps of a level decide each token, one way per sweep.
//   follow       trials follow the standard token where the parses part
//   both         each candidate is tried both ways, following and rejoining
//   rejoin       rejoining trials only
enum class sweep_way : std::uint8_t { follow, both, rejoin };
// The table's shorthand for its ways column.
constexpr sweep_way F = sweep_way::follow;
constexpr sweep_way R = sweep_way::rejoin;

// How hard each level searches: one row a level, the columns grouped by the
// part that reads them. Every column changes the bytes of its level (and
// the time); the constants below the table say each what it changes.
//
// The sweeps (segments.h, sweep.h):
//   sweeps         sweeps over each segment, before the re-coding ones
//   ways           the way of each sweep (sweep_way)
//   first_sweep_margin  the first sweep's first_look_margin, in place of
//                  the level's (0: the level's): that sweep starts from the
//                  standard parse and has the most to find, so a wider
//                  second look pays most there, while in the later sweeps it
//                  costs as much and finds far less
// The candidates (candidates.h):
//   breadth        which run extras are tried (for_each_run_extra)
//   most_extra_bits  a candidate is not tried when it costs more than this
//                  many bits above the current token, counting the three
//                  bits at least that the rest of the current token's bytes
//                  then cost
//   every_cut_up_to  rejoining trials also try every run extra up to this
//                  one; the shortlist holds max_candidates at most
// The trials (trial.h, candidates.h):
//   horizon        bytes past a token that its trials look ahead for table
//                  effects (the second look)
//   first_look     a first look at every candidate goes this far ahead; only
//   first_look_margin  those that come within this many bits of paying are
//                  looked at again up to the horizon (no first look when
//                  first_look >= horizon)
// The pairs (pairs.h), in the last pair_sweeps sweeps:
//   pair_sweeps    how many of the last sweeps try two changes together
//   near_miss_bits a candidate whose rejoining first look costs at most this
//                  many bits more than the current token (a near miss) is
//                  tried with a second change after it
//   near_misses_paired  at most this many near misses per token, the
//                  nearest first
//   second_looks   how many pairs of each near miss are looked at again up
//                  to the horizon, those cheapest at the first look
//   far_pairs      the sweeps that try pairs also try far pairs
//                  (far_pair_at): a near miss with a later token cut where it
//                  would read what the near miss entered
// The re-coding beam (beam.h), after the sweeps:
//   beam_span      the parse is re-coded piece by piece, each of at
//                  least this many bytes (recode_piece), then again in
//                  longer pieces (recode_sweeps); 0: never
//   beam_width     the partial parses kept at each position of a piece
struct level_settings {
  int sweeps;
  sweep_way ways[3];
  std::int64_t first_sweep_margin;
  int breadth;
  std::int64_t most_extra_bits;
  std::uint32_t every_cut_up_to;
  pos_t horizon;
  pos_t first_look;
  std::int64_t first_look_margin;
  std::size_t pair_sweeps;
  std::int64_t near_miss_bits;
  std::size_t near_misses_paired;
  std::size_t second_looks;
  bool far_pairs;
  pos_t beam_span;
  std::size_t beam_width;
};

// Level 9's first looks are shorter than the others': with its three sweeps
// and wider margin, the time they save pays for more second looks, and the
// shortlist they give is about as good. Levels 6 to 8 make their second
// sweep rejoin: after a first sweep that follows, it finds much more than a
// second that follows, at about its cost.
constexpr level_settings settings_of[max_level + 1] = {
    //  sweeps      first  | candidates     | trials             | pairs              | beam
    //  ways        margin | brd  bits cuts | horizon  look  mrg | n near nm 2nd far  | span width
    {0, {F, F, F}, 0,        0, 0, 0,         0, 0, 0,             0, 0, 0, 0, false,   0, 0},  // 0: standard
    {1, {F, F, F}, 0,        1, 6, 0,         4, 4, 0,             0, 0, 0, 0, false,   0, 0},  // 1
    {1, {F, F, F}, 0,        1, 8, 0,         16, 16, 0,           0, 0, 0, 0, false,   0, 0},  // 2
    {1, {F, F, F}, 0,        1, 64, 0,        256, 64, 8,          0, 0, 0, 0, false,   0, 0},  // 3
    {1, {F, F, F}, 0,        2, 64, 0,        1024, 64, 8,         0, 0, 0, 0, false,   0, 0},  // 4
    {1, {F, F, F}, 0,        2, 16, 0,        4096, 64, 8,         0, 0, 0, 0, false,   0, 0},  // 5
    {2, {F, R, F}, 0,        2, 16, 1000,     4096, 64, 8,         0, 0, 0, 0, false,   0, 0},  // 6
    {2, {F, R, F}, 0,        2, 16, 1000,     16384, 64, 8,        0, 0, 0, 0, false,   0, 0},  // 7
    {2, {F, R, F}, 0,        2, 16, 1000,     16384, 64, 16,       0, 0, 0, 0, false,   0, 0},  // 8
    {3, {F, R, R}, 20,       2, 16, 1000,     262144, 32, 16,      1, 24, 2, 4, true,   32, 4},  // 9
};
static_assert(std::all_of(settings_of, settings_of + max_level + 1, [](const level_settings& ls) {
  return ls.sweeps >= 0 && ls.sweeps <= 3 && ls.pair_sweeps <= static_cast<std::size_t>(ls.sweeps);
}));

// The constants that every level shares, each with what a change of it
// changes.

// A trial whose parse goes this many bytes apart from the current one
// without meeting it again is given up. Changes the bytes.
constexpr pos_t trial_span = 1u << 16;

// How many later tokens a far pair tries to cut, at most, and how far past
// the candidate's first look it looks for them (far_pair_at, note_readers).
// The farther, the more it finds and the longer it takes: on the corpus
// 1,024 bytes find about 1,900 bytes, 1,536 about 2,200 and 2,048 about
// 2,450, for about a sixth, a sixth and a quarter more time at level 9;
// 4,096 about 3,100 for half as much again (bench-notes.md). Both change
// the bytes of level 9.
constexpr std::size_t far_readers = 8;
constexpr pos_t far_span = 1536;

// How far a trial from a position may read the current parse ahead: its
// horizon, one stretch apart beyond, and a little room. A segment's sweeps
// stop this short of its parse's end, so it changes the bytes.
inline pos_t window_of(const level_settings& ls) { return ls.horizon + trial_span + 4096; }

// How often a level with a beam re-codes its parse: the first sweep in
// pieces of beam_span bytes, each further one in pieces recode_growth
// times as long as the last's, from the parse that the last one left. A
// longer piece holds together changes that lie too far apart for a shorter
// one: on record arrays, a run cut where it stores an entry and a later
// token, a record or two on, that reads it. Two sweeps, of 32 bytes and
// then 64, find more than one sweep of 64 alone, which also leaves some
// files larger than one of 32; a second sweep of 128 bytes finds about twice
// as much as one of 64, for nearly twice the added time. Both change the
// bytes of level 9.
constexpr int recode_sweeps = 2;
constexpr pos_t recode_growth = 2;

constexpr pos_t longest_recode_span(pos_t beam_span) {
  pos_t length = beam_span;
  for (int r = 1; r < recode_sweeps; ++r) length *= recode_growth;
  return length;
}

// Trials that look no further ahead than this step through every token;
// beyond it they jump through the lists of lookups, which the workspace
// then holds (levels 4 to 9). Changes only the time and the memory: both
// ways find the same.
constexpr pos_t short_horizon = 256;

// A trial ends after meeting this many lookups of differing entries: in
// data that repeats closely, a change keeps meeting them, and past a few
// hundred its effect is as good as known. Changes the bytes.
constexpr std::size_t most_lookups_met = 256;

}  // namespace
}  // namespace zpk
