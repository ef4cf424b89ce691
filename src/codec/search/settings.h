// How hard each level searches: the settings of every layer, and the
// constants that all levels share. Uses tokens.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tokens.h"

namespace zpk {
namespace {

// How hard each level searches.
//   passes    sweeps over the whole parse
//   horizon   bytes past a token that its trials look ahead for table effects
//   breadth   which run extras are tried (for_each_run_extra)
//   screen    a first look at every candidate goes this far ahead; only those
//   margin    that come within margin bits of paying are looked at again up
//             to the horizon (no first look when screen >= horizon)
//   reach     a candidate is not tried when it costs more than this many bits
//             above the current token, counting the three bits at least that
//             the rest of the current token's bytes then cost
//   beam_span  after the sweeps, the parse is re-coded stretch by stretch,
//              each of at least this many bytes (recode_stretch), then again
//              in longer stretches (recode_sweeps); 0: never
//   beam_width the partial parses kept at each position of a stretch
struct level_params {
  int passes;
  pos_t horizon;
  int breadth;
  pos_t screen;
  std::int64_t margin;
  std::int64_t reach;
  pos_t beam_span;
  std::size_t beam_width;
};

constexpr level_params params_of[max_level + 1] = {
    {0, 0, 0, 0, 0, 0, 0, 0},                   // 0: the standard packer
    {1, 4, 1, 4, 0, 6, 0, 0},                   // 1
    {1, 16, 1, 16, 0, 8, 0, 0},                 // 2
    {1, 256, 1, 64, 8, 64, 0, 0},               // 3
    {1, 1024, 2, 64, 8, 64, 0, 0},              // 4
    {1, 4096, 2, 64, 8, 16, 0, 0},              // 5
    {2, 4096, 2, 64, 8, 16, 0, 0},              // 6
    {2, 16384, 2, 64, 8, 16, 0, 0},             // 7
    {2, 16384, 2, 64, 16, 16, 0, 0},            // 8
    {2, 262144, 2, 32, 16, 16, 32, 4},          // 9
};
// Level 9's first looks are shorter than the others': with its three sweeps
// and wider margin, the time they save pays for more second looks, and the
// shortlist they give is about as good.

// How the sweeps of a level decide each token, one way per sweep.
//   follow       trials follow the standard packer where the parses part
//   both         each candidate is tried both ways, following and rejoining
//   rejoin       rejoining trials only
enum class sweep_way : std::uint8_t { follow, both, rejoin };

// What the higher levels search beyond one token changed at a time.
//   ways      the ways of its sweeps, one per sweep; with none, the level's
//             passes all follow, as the levels below do
//   pairs     the last this many sweeps also try two changes together
//   near      a candidate whose first look costs at most this many bits more
//             than the current token is tried with a second change after it
//   firsts    at most this many such candidates per token, the nearest first
//   seconds   how many second tokens are looked at again up to the horizon,
//             those cheapest at the first look
//   cuts      rejoining trials also try every run extra up to this one
//   first_margin  the first sweep's margin, in place of the level's: that
//             sweep starts from the standard parse and has the most to
//             find, so a wider second look pays most there, while in the
//             later sweeps it costs as much and finds far less
//   far       the sweeps that try pairs also try far pairs (far_pair_at):
//             the firsts as there, with a later token cut where it would
//             read what the first entered, the seconds best of those looked
//             at again
struct rejoin_params {
  std::size_t nways;
  sweep_way ways[4];
  std::size_t pairs;
  std::int64_t near;
  std::size_t firsts;
  std::size_t seconds;
  std::uint32_t cuts;
  std::int64_t first_margin;
  bool far;
};

constexpr rejoin_params no_rejoin{0, {}, 0, 0, 0, 0, 0, 0, false};
// Levels 6 to 8 make their second sweep rejoin: after a first sweep that
// follows, it finds much more than a second that follows, at about its cost.
constexpr rejoin_params second_rejoins{2, {sweep_way::follow, sweep_way::rejoin}, 0, 0, 0, 0, 1000, 0, false};
constexpr rejoin_params rejoin_params_of[max_level + 1] = {
    no_rejoin,      no_rejoin,      no_rejoin,      no_rejoin, no_rejoin, no_rejoin,
    second_rejoins, second_rejoins, second_rejoins,
    {3, {sweep_way::follow, sweep_way::rejoin, sweep_way::rejoin}, 1, 24, 2, 4, 1000, 20, true},  // 9
};

// A trial whose parse goes this many bytes apart from the current one
// without meeting it again is given up.
constexpr pos_t trial_span = 1u << 16;

// How many later tokens a far pair tries to cut, at most, and how far past
// the candidate's first look it looks for them (far_pair_at, note_readers).
// The farther, the more it finds and the longer it takes: on the corpus
// 1,024 bytes find about 1,900 bytes, 1,536 about 2,200 and 2,048 about
// 2,450, for about a sixth, a sixth and a quarter more time at level 9;
// 4,096 about 3,100 for half as much again (bench-notes.md).
constexpr std::size_t far_readers = 8;
constexpr pos_t far_span = 1536;

// How far a trial from a position may read the current parse ahead: its
// horizon, one stretch apart beyond, and a little room.
inline pos_t window_of(const level_params& lp) { return lp.horizon + trial_span + 4096; }

// How often a level with a beam re-codes its parse: the first sweep in
// stretches of beam_span bytes, each further one in stretches recode_growth
// times as long as the last's, from the parse that the last one left. A
// longer stretch holds together changes that lie too far apart for a shorter
// one: on record arrays, a run cut where it stores an entry and a later
// token, a record or two on, that reads it. Two sweeps, of 32 bytes and
// then 64, find more than one sweep of 64 alone, which also leaves some
// files larger than one of 32; a second sweep of 128 bytes finds about twice
// as much as one of 64, for nearly twice the added time.
constexpr int recode_sweeps = 2;
constexpr pos_t recode_growth = 2;

constexpr pos_t longest_recode_span(pos_t beam_span) {
  pos_t span = beam_span;
  for (int r = 1; r < recode_sweeps; ++r) span *= recode_growth;
  return span;
}

// Trials that look no further ahead than this step through every token.
constexpr pos_t short_horizon = 256;

// A trial ends after meeting this many lookups of differing entries: in
// data that repeats closely, a change keeps meeting them, and past a few
// hundred its effect is as good as known.
constexpr std::size_t most_lookups_met = 256;

}  // namespace
}  // namespace zpk
