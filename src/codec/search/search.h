// The search's records: the state of one search in its workspace (struct
// search), the notes it keeps per slot of the table, and the capacities of
// its arrays; the records a trial and a sweep take and return (trial_plan,
// trial_result, change, sweep_plan). The interface between the parts of the
// search: every other part includes it, and each adds functions over these
// records. Uses settings.h, tokens.h and the run extent of writing.h.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec.h"
#include "settings.h"
#include "tokens.h"
#include "writing.h"

namespace zpk {
namespace {

// The capacities: each sizes arrays of the workspace or of a trial's choice,
// and a full one changes the bytes (a shortlist drops candidates, a segment
// ends early, a trial is given up).

// A token has at most this many candidates: a run's longest extra and three
// shorter, 0 to 10, two tops, for a match and a literal-match, and a pair.
// The rejoining first looks, which try every cut up to every_cut_up_to,
// find more: their shortlist keeps the first max_candidates that come near
// paying, and the near misses as many.
constexpr std::size_t max_candidates = 2 * (4 + 11 + 2) + 1;

// What a trial found where it first met the current parse, for far_pair_at:
// the current parse's token there (toks[k]), and the slots whose values
// then differed, with the trial's values, the first most_noted of them
// (a far pair's cuts read only those).
constexpr std::size_t most_noted = 16;
struct meeting_note {
  bool met;
  std::size_t k;
  std::size_t n;
  std::uint32_t slot[most_noted];
  std::uint32_t value[most_noted];
};

// A far pair's second change (far_pair_at): the current parse's token at
// `at`, a token boundary, cut short to `cut`.
struct far_cut {
  pos_t at;
  token cut;
};

// The form of a trial beyond its first token, the same in its first look,
// its second look and its replay when the change is adopted:
//   rejoin      the standard tokens where the parses are apart end at a
//               boundary of the current parse (rejoining)
//   has_second  a pair: second is laid right after the first token, in
//               place of the standard token
//   has_far     a far pair: far is laid in place of the token that the
//               trial's parse would take there, where it is valid
struct trial_form {
  bool rejoin;
  bool has_second;
  token second;
  bool has_far;
  far_cut far;
};

// What a trial is to do (trial_of): put the forced tokens (nforced of them,
// the first at q, in place of the current parse's token there; several for
// a piece re-coded as a whole) with the form's second change, and look
// `ahead` bytes past q. With noting, it notes where it first meets the
// current parse; with record, it writes its tokens to rec and the stretches
// it changes to rec_mods, for adopt_tokens.
struct trial_plan {
  const token* forced;
  std::size_t nforced;
  pos_t ahead;
  trial_form form;
  bool noting;
  bool record;
};

// What a trial found:
//   delta            the change in bits (rejected: the trial was given up)
//   horizon_reached  whether it stopped at its horizon; if not, a trial of
//                    the same change with a longer one takes the same steps
//                    and gives the same
//   meet             where it first met the current parse, when noting
//   end_index, nrec, nrec_mods
//                    when recording: the index of the current parse's first
//                    token that the trial's parse shares from there on, and
//                    how many tokens and stretches it wrote
struct trial_result {
  std::int64_t delta;
  bool horizon_reached;
  meeting_note meet;
  std::size_t end_index;
  std::size_t nrec;
  std::size_t nrec_mods;
};

// The best change found at a token so far: its first token (the current
// token itself while nothing pays), its change in bits (negative when it
// pays, else 0) and the form of its trial, which adopt replays.
struct change {
  token first;
  std::int64_t delta;
  trial_form form;
};

// The near misses at the sweep's token: the candidates whose rejoining first
// look came within `near` bits of paying, with their changes and where each
// first met the current parse, for the pairs (pairs.h).
struct near_misses {
  std::size_t n;
  token c[max_candidates];
  std::int64_t delta[max_candidates];
  meeting_note meet[max_candidates];
};

// How the sweep under way decides each token (plan_of_sweep):
//   way          following, rejoining, or both (sweep_way)
//   pairs        whether it also tries pairs, and far pairs where the level
//                has them
//   first_look_margin  how near paying a first look must come for a second
//                look
//   recoding     it re-codes pieces of recode_span bytes at least with
//                the beam, and tries no single change
struct sweep_plan {
  sweep_way way;
  bool pairs;
  std::int64_t first_look_margin;
  bool recoding;
  pos_t recode_span;
};

// The most tokens a segment's current parse starts with, and the room kept
// beyond them for the tokens that changes add; a segment ends early where
// that room runs out. Segments of this many tokens span a megabyte at least,
// four times the longest horizon; with them the workspace takes 29.0 MiB
// where trials step through every token (levels 1 to 3), 49.6 to 49.7 MiB
// where they jump through lists of lookups (levels 4 to 8) and 51.6 MiB
// where pieces are re-coded as well (level 9).
constexpr std::size_t segment_tokens = std::size_t{1} << 20;
constexpr std::size_t spare_tokens = std::size_t{1} << 16;

// The most stretches of a sweep's changes kept at once (mods); a segment
// ends early where they run out.
constexpr std::size_t most_mods = std::size_t{1} << 17;

// What the search keeps of one slot, together so that a lookup touches one
// cache line:
//   value      the table's entry
//   stamp      the trial's generation, once the trial has recorded the current
//   current_value  parse's value of the slot in current_value
//   apart      the trial's generation while the two parses' values differ
//              after they meet again
//   settled    the trial's generation, once the value takes in the stores of
//   stretches_settled  the first this many stretches that the trial passed
//              over
struct slot_state {
  std::uint32_t value;
  std::uint32_t stamp;
  std::uint32_t current_value;
  std::uint32_t apart;
  std::uint32_t settled;
  std::uint32_t stretches_settled;
};

// What the trials of the long horizons keep of a slot besides, apart from
// slot_state so that the short ones, which need none of it, keep theirs
// small:
//   seek_index where the last look in the slot's list of lookups ended, so
//              that the next one starts from there (looks fall close
//              together, within a trial and from one trial to the next)
//   stored_in  the phase in which the slot was last put on the list of slots
//              stored since the parses last met (stored)
//   apart_at   while the slot is apart, its index in apart_list
//   sought     the trial's generation, once next_lookup has found next_at,
//   next_at    where a token next looks the slot up (UINT32_MAX: never)
struct slot_seek {
  std::uint32_t seek_index;
  std::uint32_t stored_in;
  std::uint32_t apart_at;
  std::uint32_t sought;
  std::uint32_t next_at;
};

// A stretch of shared tokens that a trial passed over without making their
// stores, from position `begin` up to `end`, noted under `phase`.
struct passed_stretch {
  std::uint64_t begin;
  std::uint64_t end;
  std::uint64_t phase;
};

// A stretch: the positions from `begin` up to `end`.
struct stretch {
  pos_t begin;
  pos_t end;
};

struct undo_entry {
  std::uint32_t slot;
  std::uint32_t old;
};

// The most partial parses a piece keeps at one position, and how many of
// those that reach its end are tried as a change: the cheapest there, since
// trying the next ones found nearly nothing more (beam_tries changes the
// bytes of level 9; max_beam_width only bounds its beam_width).
constexpr std::size_t max_beam_width = 64;
constexpr std::uint32_t beam_tries = 1;
static_assert(std::all_of(settings_of, settings_of + max_level + 1,
                          [](const level_settings& ls) { return ls.beam_width <= max_beam_width; }));

// A partial parse of a piece being re-coded as a whole, kept at the
// position where it ends (recode_piece).
//   cost     the bits of its tokens from the piece's start
//   entered  a sum of hashes of the positions its tokens entered: the table
//            keeps each slot's latest position, so equal sums mean equal
//            tables, and the same future from the same position
//   parent   the node it extends, -1 for the piece's start
//   start, t its last token, and where that begins
//   current  whether it is the current parse's own tokens, which the beam
//            keeps, so that what it finds is never worse
struct beam_node {
  std::int64_t cost;
  std::uint64_t entered;
  std::int32_t parent;
  std::uint32_t start;  // where t begins, from the piece's start
  token t;
  bool current;
};

// The search's state.
//   inb, raw     the input
//   tab          per slot: the table as the parse so far leaves it, and what
//                a trial notes of the slot (slot_state)
//   toks         out tokens at [0, nout), the current parse ahead at
//                [head, ntoks), a gap between; cap entries, ntoks = cap
//   log          undo log of a trial's table stores
//   touched      the slots stamped in this trial
//   shared_value the latest store of each slot by the tokens that both parses
//                share and that a trial passes over without making their
//                stores, tagged with the phase (high half) that noted it
//   rec          the tokens of the trial being recorded
//   apart_list   the slots marked apart, resolved ones included
//   apart_next   for each of them, where a token was last found to look it up
//                next (next_lookup), 0 if not yet asked, never once resolved
//   stored       the slots that the trial's or the current parse's tokens
//                have stored into since the parses last met, each once
//   at           where each token of the current parse begins (at[head] on)
//   lookups_listed  whether the lookups below are kept (not for short horizons)
//   lookups      for each slot (from lookup_start[slot] to
//                lookup_start[slot + 1]), the tokens of the current parse as
//                the sweep began that look it up, in order: position << 2 | 0
//                where the token enters the slot at its first position, | 1
//                where it enters it at its second, | 2 where a match only
//                looks at it (the standard packer would, had its first
//                prediction failed)
//   mods         the stretches of positions, in order and apart, where the
//                sweep's changes have replaced those tokens; the lookups there
//                are no longer the current parse's. mods[mod_first] is the
//                first that ends past the sweep's position
//   rec_mods     the stretches that the recorded trial replaces
//   passed       the stretches of shared tokens that the trial has passed over
//                and left, whose stores are made only as each slot is next
//                used (settle)
struct search {
  std::uint8_t* block;  // the workspace, every array below in one allocation
  const std::uint8_t* inb;
  pos_t raw;
  slot_state* tab;
  slot_seek* seek;  // per slot, for trials with lists of lookups
  level_settings set;  // the level's row of settings_of

  token* toks;
  std::size_t cap;
  std::size_t nout;
  std::size_t head;
  std::size_t ntoks;

  undo_entry* log;
  std::size_t nlog;
  std::size_t log_cap;
  std::uint32_t gen;
  std::uint32_t* touched;
  std::size_t ntouched;
  std::uint64_t* shared_value;
  std::uint32_t phase;
  token* rec;
  std::uint32_t* apart_list;
  pos_t* apart_next;
  std::size_t napart;
  std::uint32_t* stored;
  std::size_t nstored;

  pos_t* at;

  // The table's entries where the segment starts, for its second sweep and
  // for the standard parse that extends the tokens carried over.
  std::uint32_t* saved;

  // The stream as written so far, and its size as the tokens' costs count it.
  flag_writer w;
  std::uint64_t cost;  // the written tokens' cost_bits, summed

  // The current parse as the sweep found it, indexed for jumps.
  bool lookups_listed;
  std::uint32_t* lookup_start;
  std::uint64_t* lookups;
  stretch* mods;
  std::size_t nmods;
  std::size_t mod_first;
  std::size_t mod_near;  // in a trial: mods[mod_near] is the first that ends past its position
  stretch* rec_mods;
  passed_stretch* passed;
  std::size_t npassed;

  // Told how far the search has come, as its sweeps go; it can change
  // nothing of the stream. A segment from seg_from to seg_until counts its
  // sweeps (sweep_no of nsweeps under way) as equal shares; told is the
  // most that the caller has been told, so that a report never falls.
  progress report;
  const bool* stop;  // when it points to true, the search ends (pack_level_stoppable)
  pos_t seg_from;
  pos_t seg_until;
  pos_t sweep_no;
  pos_t nsweeps;
  pos_t told;

  // Re-coding a piece as a whole: beam_width nodes for each position of
  // the piece (beam_count of them in use), the tokens of one node's parse,
  // and where the next piece may start.
  beam_node* beam;
  std::uint32_t* beam_count;
  token* beam_chain;
  token* beam_current;  // the current parse's token at each offset where one begins
  std::uint32_t* beam_slot;  // the slot of each offset's context
  std::int64_t* beam_bound;  // the current parse's cost up to each offset
  pos_t beam_next;
};

// Room that one step of a trial may take in the undo log; a trial nearer
// than this to the log's end is given up.
constexpr std::size_t log_reserve = 64;

inline std::uint32_t slot_of(const search& s, pos_t p) { return table_slot(s.inb + p); }

// How many bytes from q on equal those from m on (m < q), stopping at raw.
inline pos_t extent(const search& s, pos_t m, pos_t q) { return run_extent(s.inb + m, s.inb + q, s.inb + s.raw); }

// True when the len bytes from q on equal those from m on, all inside the input.
inline bool run_holds(const search& s, pos_t m, pos_t q, pos_t len) {
  return q + len <= s.raw && std::memcmp(s.inb + m, s.inb + q, static_cast<std::size_t>(len)) == 0;
}

}  // namespace
}  // namespace zpk
