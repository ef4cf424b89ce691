// The searching packer. The standard packer is greedy: a prediction that
// holds always starts a run, and a run is always extended as far as it holds.
// The format leaves the writer free to do otherwise: to send a pair where a
// prediction holds, or to end a run early. Each such choice also changes the
// table, since entries are made only where tokens begin, so it changes what
// later positions predict. This file searches over those choices.
//
// The search keeps a whole parse (the list of tokens) and improves it in
// forward sweeps. The first sweep starts from the greedy parse. At each token
// the sweep tries other tokens in its place (a trial), and scores each by the
// bits it changes: the tokens that follow are those of the current parse
// wherever the predictions they were chosen on still stand, and the standard
// packer's choice where one of those changed, simulated only where the two
// parses differ. Once the two parses meet again at a token boundary, they
// differ only in some table entries; those matter only where a later token
// looks one of them up, so the trial jumps from one such lookup to the next
// (lists of every slot's lookups, made at the start of each sweep, find
// them), up to a horizon that grows with the level. The cheapest change is
// kept, and the sweep moves on. The table stays exact throughout: every trial
// is undone from a log, and the stores of the tokens a trial jumps over are
// made only where an entry is next used.
//
// The parse is searched in segments, so that the workspace is the same
// whatever the input's size. A segment's current parse holds at most
// segment_tokens tokens: those that the last segment's sweeps left beyond its
// end, then the greedy parse on from where they end. Its sweeps start from
// the table exactly as the stream so far leaves it, and stop a window short of
// the parse's end, the window being the farthest a trial looks ahead; so a
// trial near a segment's end sees as much of the current parse as it would
// in one parse of the whole input. The tokens a segment's sweeps choose are
// written out, and the next segment starts where they end.
//
// Where one token changed at a time no longer pays, the higher levels also
// try trials that rejoin: where the trial's parse parts from the current
// one, each run of the standard packer's is ended at the last token boundary
// of the current parse that it reaches, so that the two meet again at once
// and the current parse's cuts beyond are kept. Such trials are cheap, so
// they try a run cut at any length, not only the few that the others try.
// The highest level also tries pairs of changes, a candidate that comes near
// paying followed by another token than the standard packer's right after it
// (pair_at), and far pairs: the same candidate with a later token, up to a
// kilobyte or so on, cut short so that the next token begins where it reads
// an entry the candidate made (far_pair_at).
//
// After the sweeps, level 9 re-codes the parse a stretch at a time, each with
// a small beam search over every valid token (recode_stretch), which finds
// the changes of several tokens together that no single change reaches; then
// once more in stretches twice as long, for changes that lie farther apart.
//
// The result is checked before it is returned: it must cost less than level
// 0's stream, and the unpacker must restore the input from it. Otherwise the
// level 0 stream stands.

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "codec.h"
#include "stoppable.h"
#ifdef ZPK_TEST_HOOKS
#include "test_hooks.h"
#endif

namespace zpk {
namespace {

using pos_t = std::uint64_t;  // positions reach raw + 1, one past 32 bits' reach

enum : std::uint8_t { pair_kind, literal_match_kind, match_kind };

// A token of a parse; its position follows from the tokens before it.
struct token {
  std::uint32_t n;  // run extra; 0 for a pair
  std::uint8_t kind;
};

inline bool same_token(token a, token b) { return a.kind == b.kind && a.n == b.n; }

inline pos_t covered(token t) {
  if (t.kind == pair_kind) return 2;
  return (t.kind == literal_match_kind ? 2 : 1) + pos_t{t.n};
}

// Bits of a run's length code, extension bytes counted as eight bits each.
inline std::int64_t run_bits(std::uint32_t n) {
  if (n == 0) return 1;
  if (n < 4) return 3;
  if (n < ext_base) return 6;
  return 6 + 8 * (1 + std::int64_t{(n - ext_base) / ext_continue});
}

// Flag bits plus eight bits per plain byte: what a token adds to the stream.
inline std::int64_t cost_bits(token t) {
  if (t.kind == pair_kind) return 17;
  return (t.kind == literal_match_kind ? 10 : 2) + run_bits(t.n);
}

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

// A token has at most this many candidates: a run's longest extra and three
// shorter, 0 to 10, two tops, for a match and a literal-match, and a pair.
constexpr std::size_t max_candidates = 2 * (4 + 11 + 2) + 1;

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

// What a trial found where it first met the current parse, for far_pair_at:
// the current parse's token there (toks[k]), and the slots whose values
// then differed, with the trial's values, the first most_noted of them.
constexpr std::size_t most_noted = 16;
struct meeting_note {
  bool met;
  std::size_t k;
  std::size_t n;
  std::uint32_t slot[most_noted];
  std::uint32_t value[most_noted];
};

// The most tokens a segment's current parse starts with, and the room kept
// beyond them for the tokens that changes add; a segment ends early where
// that room runs out. Segments of this many tokens span a megabyte at least,
// four times the longest horizon; with them the workspace takes 29.0 MiB
// where trials step through every token (levels 1 to 3), 49.6 to 49.7 MiB
// where they jump through lists of lookups (levels 4 to 8) and 51.6 MiB
// where stretches are re-coded as well (level 9).
constexpr std::size_t segment_tokens = std::size_t{1} << 20;
constexpr std::size_t spare_tokens = std::size_t{1} << 16;

// The most stretches of a sweep's changes kept at once (mods); a segment
// ends early where they run out.
constexpr std::size_t most_mods = std::size_t{1} << 17;

// How far a trial from a position may read the current parse ahead: its
// horizon, one stretch apart beyond, and a little room.
inline pos_t window_of(const level_params& lp) { return lp.horizon + trial_span + 4096; }

// What the search keeps of one slot, together so that a lookup touches one
// cache line:
//   value      the table's entry
//   stamp      the trial's generation, once the trial has recorded the current
//   ref_value  parse's value of the slot in ref_value
//   apart      the trial's generation while the two parses' values differ
//              after they meet again
//   settled    the trial's generation, once the value takes in the stores of
//   passes     the first `passes` stretches that the trial passed over
struct slot_state {
  std::uint32_t value;
  std::uint32_t stamp;
  std::uint32_t ref_value;
  std::uint32_t apart;
  std::uint32_t settled;
  std::uint32_t passes;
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
// stores, from position `from` up to `to`, noted under `phase`.
struct passed_stretch {
  std::uint64_t from;
  std::uint64_t to;
  std::uint64_t phase;
};

struct span {
  pos_t begin;
  pos_t end;
};

struct undo_entry {
  std::uint32_t slot;
  std::uint32_t old;
};

// The most partial parses a stretch keeps at one position, and how many of
// those that reach its end are tried as a change: the cheapest there, since
// trying the next ones found nearly nothing more.
constexpr std::size_t max_beam_width = 64;
constexpr std::uint32_t beam_tries = 1;
static_assert(std::all_of(params_of, params_of + max_level + 1,
                          [](const level_params& lp) { return lp.beam_width <= max_beam_width; }));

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

// A partial parse of a stretch being re-coded as a whole, kept at the
// position where it ends (recode_stretch).
//   cost     the bits of its tokens from the stretch's start
//   entered  a sum of hashes of the positions its tokens entered: the table
//            keeps each slot's latest position, so equal sums mean equal
//            tables, and the same future from the same position
//   parent   the node it extends, -1 for the stretch's start
//   start, t its last token, and where that begins
//   current  whether it is the current parse's own tokens, which the beam
//            keeps, so that what it finds is never worse
struct beam_node {
  std::int64_t cost;
  std::uint64_t entered;
  std::int32_t parent;
  std::uint32_t start;  // where t begins, from the stretch's start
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
//   listed       whether the lookups below are kept (not for short horizons)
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
  level_params lp;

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
  std::size_t nrec;
  std::uint32_t* apart_list;
  pos_t* apart_next;
  std::size_t napart;
  std::uint32_t* stored;
  std::size_t nstored;

  pos_t* at;

  // The table's entries where the segment starts, for its second sweep and
  // for the greedy parse that extends the tokens carried over.
  std::uint32_t* saved;

  // The stream as written so far, and its size as the tokens' costs count it.
  flag_writer w;
  std::uint64_t cost;  // the written tokens' cost_bits, summed

  // The current parse as the sweep found it, indexed for jumps.
  bool listed;
  std::uint32_t* lookup_start;
  std::uint64_t* lookups;
  span* mods;
  std::size_t nmods;
  std::size_t mod_first;
  std::size_t mod_near;  // in a trial: mods[mod_near] is the first that ends past its position
  span* rec_mods;
  std::size_t nrec_mods;
  passed_stretch* passed;
  std::size_t npassed;

  // Whether the last trial stopped at its horizon; if not, a trial of the
  // same token with a longer one takes the same steps and gives the same.
  bool horizon_reached;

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

  // Beyond one token changed at a time (rejoin_params):
  //   rp           the level's settings; way, the way of the sweep under way;
  //                pairs_now, whether it tries pairs; margin, the margin
  //                of its first looks (the level's, or first_margin)
  //   rejoin       trials rejoin the current parse (rejoining)
  //   second       the token that a trial lays right after its first one,
  //                when has_second is set, instead of the standard packer's
  //   near         the candidates at the sweep's token whose first look came
  //                near paying, with their changes in near_delta
  //   cuts         the run extras up to which every one is tried
  //                (for_each_run_extra); 0 but in a rejoining first look
  rejoin_params rp;
  sweep_way way;
  bool pairs_now;
  std::int64_t margin;
  bool rejoin;
  token second;
  bool has_second;
  // A far pair (far_pair_at): with has_far set, a trial lays far_token at
  // far_at (a token boundary of the current parse) in place of what it
  // would take there, where that token is valid; with noting set, a trial
  // notes where it first meets the current parse (meet), from which
  // note_readers finds the tokens that could be cut to read an entry it set,
  // nreaders of them: each cut token in reader_cut, where it begins in
  // reader_at.
  bool has_far;
  pos_t far_at;
  token far_token;
  bool noting;  // each trial notes its first meeting in meet
  meeting_note meet;
  meeting_note near_meet[max_candidates];  // meet of each near candidate's first look
  std::size_t nreaders;
  pos_t reader_at[far_readers];
  token reader_cut[far_readers];
  token near[max_candidates];
  std::int64_t near_delta[max_candidates];
  std::size_t nnear;
  std::uint32_t cuts;

  // Re-coding a stretch as a whole: beam_width nodes for each position of
  // the stretch (beam_count of them in use), the tokens of one node's parse,
  // and where the next stretch may start.
  beam_node* beam;
  std::uint32_t* beam_count;
  token* beam_chain;
  token* beam_current;  // the current parse's token at each offset where one begins
  std::uint32_t* beam_slot;  // the slot of each offset's context
  std::int64_t* beam_bound;  // the current parse's cost up to each offset
  pos_t beam_next;
  bool recoding;  // the sweep re-codes stretches and tries no single change
  pos_t recode_span;  // the least length of the stretches it re-codes
};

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

void clear_table(search& s) {
  for (std::size_t slot = 0; slot < htable_entries; ++slot) s.tab[slot].value = 0;
}

inline std::uint32_t slot_of(const search& s, pos_t p) { return table_slot(s.inb + p); }

// How many bytes from q on equal those from m on (m < q), stopping at raw.
inline pos_t extent(const search& s, pos_t m, pos_t q) {
  const std::uint8_t* a = s.inb + m;
  const std::uint8_t* b = s.inb + q;
  const std::uint8_t* const start = b;
  const std::uint8_t* const end = s.inb + s.raw;
  while (end - b >= 8) {
    const std::uint64_t diff = load64le(a) ^ load64le(b);
    if (diff != 0) return static_cast<pos_t>(b - start) + std::countr_zero(diff) / 8;
    a += 8;
    b += 8;
  }
  while (b < end && *a == *b) {
    ++a;
    ++b;
  }
  return static_cast<pos_t>(b - start);
}

// True when the len bytes from q on equal those from m on, all inside the input.
inline bool run_holds(const search& s, pos_t m, pos_t q, pos_t len) {
  return q + len <= s.raw && std::memcmp(s.inb + m, s.inb + q, static_cast<std::size_t>(len)) == 0;
}

// --- the table: stores made for good, and stores made in a trial -----------

inline void store(search& s, std::uint32_t slot, pos_t p) {
  s.tab[slot].value = static_cast<std::uint32_t>(p);
}

inline void stamp(search& s, std::uint32_t slot, std::uint32_t value) {
  s.tab[slot].stamp = s.gen;
  s.tab[slot].ref_value = value;
  s.touched[s.ntouched++] = slot;
}

void settle_slot(search& s, std::uint32_t slot);

// Puts a slot that a store of one parse alone may have set apart on the list
// of those to compare where the parses meet again.
inline void note_stored(search& s, std::uint32_t slot) {
  if (s.listed && s.seek[slot].stored_in != s.phase) {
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
  if (e.settled == s.gen && e.passes == s.npassed) return;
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
inline void ref_store(search& s, std::uint32_t slot, pos_t p) {
  settle(s, slot);
  note_stored(s, slot);
  if (s.tab[slot].stamp != s.gen) {
    stamp(s, slot, static_cast<std::uint32_t>(p));
  } else {
    s.tab[slot].ref_value = static_cast<std::uint32_t>(p);
  }
}

// A store that both parses make: their values agree afterwards.
inline void shared_store(search& s, std::uint32_t slot, pos_t p) {
  settle(s, slot);
  if (s.tab[slot].stamp == s.gen) s.tab[slot].ref_value = static_cast<std::uint32_t>(p);
  s.log[s.nlog++] = {slot, s.tab[slot].value};
  s.tab[slot].value = static_cast<std::uint32_t>(p);
}

inline bool differs(search& s, std::uint32_t slot) {
  settle(s, slot);
  return s.tab[slot].stamp == s.gen && s.tab[slot].ref_value != s.tab[slot].value;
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
    if (s.listed)
      for (std::size_t slot = 0; slot < htable_entries; ++slot) s.seek[slot].sought = 0;
    s.gen = 1;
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
token greedy(search& s, pos_t p) {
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

inline void enter_by_ref(search& s, token t, pos_t p) {
  ref_store(s, slot_of(s, p), p);
  if (enters_two(t)) ref_store(s, slot_of(s, p + 1), p + 1);
}

// The token that a trial's parse takes at p, where the current parse has t
// and the two parses meet: t itself while the predictions that the standard
// packer would look at there are the same in both; where one of them differs,
// the trial's parse decides afresh, as the standard packer would.
inline token continuation(search& s, token t, pos_t p) {
  const std::uint32_t s1 = slot_of(s, p);
  const std::uint32_t s2 = slot_of(s, p + 1);
  if (differs(s, s1) || (s2 != s1 && differs(s, s2))) return greedy(s, p);
  return t;
}

// --- one trial ----------------------------------------------------------------

// A new phase of passing over shared tokens; the values noted in an earlier
// one are stale.
std::uint32_t next_phase(search& s) {
  if (++s.phase == 0) {
    std::memset(s.shared_value, 0, htable_entries * sizeof *s.shared_value);
    if (s.listed)
      for (std::size_t slot = 0; slot < htable_entries; ++slot) s.seek[slot].stored_in = 0;
    s.phase = 1;
  }
  return s.phase;
}

// Trials that look no further ahead than this step through every token.
constexpr pos_t short_horizon = 256;

// The changed stretch that contains p or comes first after it; nullptr if
// none.
inline const span* changed_from(const search& s, pos_t p) {
  const span* first = s.mods + s.mod_first;
  const span* last = s.mods + s.nmods;
  const span* m = std::upper_bound(first, last, p, [](pos_t v, const span& x) { return v < x.end; });
  return m == last ? nullptr : m;
}

// The same, for a position p of a trial at or past where its together loop
// stands: found from mods[mod_near] on, near which it mostly lies.
inline const span* changed_from_near(const search& s, pos_t p) {
  const span* last = s.mods + s.nmods;
  std::size_t step = 1;
  const span* lo = s.mods + s.mod_near;
  for (;;) {
    const span* hi = static_cast<std::size_t>(last - lo) > step ? lo + step : last;
    if (hi == last || hi->end > p) {
      const span* m = std::upper_bound(lo, hi, p, [](pos_t v, const span& x) { return v < x.end; });
      return m == last ? nullptr : m;
    }
    lo = hi + 1;
    step *= 2;
  }
}

inline bool changed(const search& s, pos_t p) {
  const span* m = changed_from(s, p);
  return m != nullptr && m->begin <= p;
}

inline const std::uint64_t* lookups_begin(const search& s, std::uint32_t slot) {
  return s.lookups + s.lookup_start[slot];
}
inline const std::uint64_t* lookups_end(const search& s, std::uint32_t slot) {
  return s.lookups + s.lookup_start[slot + 1];
}

// std::lower_bound over [first, last), for a key that is likely near first:
// the range is narrowed from first on in doubling steps.
template <class T, class Key>
const T* gallop_lower_bound(const T* first, const T* last, const Key& key) {
  std::size_t step = 1;
  const T* lo = first;
  for (;;) {
    const T* hi = static_cast<std::size_t>(last - lo) > step ? lo + step : last;
    if (hi == last || !(*hi < key)) return std::lower_bound(lo, hi, key);
    lo = hi + 1;
    step *= 2;
  }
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
  const std::uint64_t* at = nullptr;
  {
    const std::uint64_t* const hint = first + std::min<std::size_t>(e.seek_index, static_cast<std::size_t>(last - first));
    std::size_t step = 1;
    if (hint == last || *hint >= key) {
      // The answer is at the hint or before it: [lo, hi] holds it.
      const std::uint64_t* hi = hint;
      const std::uint64_t* lo = hint;
      while (lo != first) {
        lo = static_cast<std::size_t>(hi - first) > step ? hi - step : first;
        if (*lo < key) break;
        hi = lo;
        step *= 2;
      }
      at = std::lower_bound(lo, hi, key);
    } else {
      at = gallop_lower_bound(hint + 1, last, key);
    }
  }
  e.seek_index = static_cast<std::uint32_t>(at - first);
  return at;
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
  const std::uint64_t* at = seek_listed(s, slot, p << 2);
  pos_t found = never;
  while (at != last) {
    const pos_t where = *at >> 2;
    const span* m = changed_from_near(s, where);
    if (m == nullptr || m->begin > where) {
      found = where;
      break;
    }
    at = gallop_lower_bound(at, last, m->end << 2);  // the listed tokens there are gone
  }
  // Lookups are made from positions below the input's size, which fits in 32
  // bits, so UINT32_MAX is free to stand for never.
  e.sought = s.gen;
  e.next_at = found == never ? UINT32_MAX : static_cast<std::uint32_t>(found);
  return found;
}

// The latest store into slot by a token of the current parse from position
// `from` up to `to`, as listed, among those at positions `counts` accepts;
// 0 if none (no store holds position 0).
template <class Counts>
std::uint32_t latest_listed_store(search& s, std::uint32_t slot, pos_t from, pos_t to, Counts&& counts) {
  const std::uint64_t* const first = lookups_begin(s, slot);
  const std::uint64_t* const last = lookups_end(s, slot);
  // Most slots are looked up nowhere near: no search for those.
  if (first == last || (last[-1] >> 2) < from || (*first >> 2) >= to) return 0;
  const std::uint64_t* at = seek_listed(s, slot, to << 2);
  while (at != first) {
    const std::uint64_t e = *--at;
    const pos_t where = e >> 2;
    if (where < from) return 0;
    if ((e & 3) == 2 || changed(s, where) || !counts(where)) continue;
    return static_cast<std::uint32_t>(where + (e & 1));
  }
  return 0;
}

// The phase that noted a slot's shared store, in the high half as tagged.
inline std::uint64_t noted_phase(std::uint64_t noted) { return noted & ~std::uint64_t{0xFFFFFFFF}; }

// Whether p lies in one of the passed stretches from index `from` on; they
// come in the order of their positions.
inline bool in_passed(const search& s, std::size_t from, pos_t p) {
  const passed_stretch* first = s.passed + from;
  const passed_stretch* last = s.passed + s.npassed;
  const passed_stretch* m =
      std::upper_bound(first, last, p, [](pos_t v, const passed_stretch& x) { return v < x.to; });
  return m != last && m->from <= p;
}

// Makes the latest store into slot of the stretches passed over since the
// slot was last settled or stored, in both parses' values: those stores are
// the same in both, and later than anything before them.
void settle_slot(search& s, std::uint32_t slot) {
  slot_state& e = s.tab[slot];
  const std::size_t done = e.settled == s.gen ? e.passes : 0;
  if (done == s.npassed) return;
  e.settled = s.gen;
  e.passes = static_cast<std::uint32_t>(s.npassed);
  std::uint32_t value = 0;
  // A note of a later phase hides an earlier one, but the later is the one
  // that counts.
  const std::uint64_t noted = s.shared_value[slot];
  if (noted_phase(noted) >= s.passed[done].phase && noted_phase(noted) <= s.passed[s.npassed - 1].phase)
    value = static_cast<std::uint32_t>(noted);
  if (s.listed) {
    const std::uint32_t listed = latest_listed_store(s, slot, s.passed[done].from, s.passed[s.npassed - 1].to,
                                                     [&](pos_t where) { return in_passed(s, done, where); });
    value = std::max(value, listed);
  }
  if (value == 0) return;
  if (e.value != value) {
    s.log[s.nlog++] = {slot, e.value};
    e.value = value;
  }
  if (e.stamp == s.gen) e.ref_value = value;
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
  if (s.listed) value = std::max(value, latest_listed_store(s, slot, from, p, [](pos_t) { return true; }));
  if (value != 0 && s.tab[slot].value != value) shared_store(s, slot, value);
}

// A slot that differed gets the same store in both parses.
inline void resolve(search& s, std::uint32_t slot, std::size_t& apart) {
  if (s.tab[slot].apart == s.gen) {
    s.tab[slot].apart = 0;
    if (s.listed) s.apart_next[s.seek[slot].apart_at] = never;
    --apart;
  }
}

// Lists the current parse's lookups, at the start of a sweep; the lists
// have room for two per token of the arrays.
void list_lookups(search& s) {
  s.nmods = 0;
  s.mod_first = 0;
  s.listed = s.lp.horizon > short_horizon;
  if (!s.listed) return;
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

// Notes the stretches of a change that the sweep adopts; the caller has made
// sure that they fit (adopt).
void note_changes(search& s) {
  for (std::size_t i = 0; i < s.nrec_mods; ++i) {
    span add = s.rec_mods[i];
    if (add.begin >= add.end) continue;
    // Merged with every stretch it meets, then put in its place.
    span* first = s.mods + s.mod_first;
    span* last = s.mods + s.nmods;
    span* lo = std::lower_bound(first, last, add.begin, [](const span& x, pos_t v) { return x.end < v; });
    span* hi = lo;
    while (hi != last && hi->begin <= add.end) {
      add.begin = std::min(add.begin, hi->begin);
      add.end = std::max(add.end, hi->end);
      ++hi;
    }
    const std::size_t removed = static_cast<std::size_t>(hi - lo);
    if (removed == 0) {
      std::memmove(lo + 1, lo, static_cast<std::size_t>(last - lo) * sizeof(span));
      ++s.nmods;
    } else if (removed > 1) {
      std::memmove(lo + 1, hi, static_cast<std::size_t>(last - hi) * sizeof(span));
      s.nmods -= removed - 1;
    }
    *lo = add;
  }
}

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
  if (first_meeting || !s.listed) {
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
      if (e.settled == gen && std::size_t{e.passes} + 1 == s.npassed) e.passes = static_cast<std::uint32_t>(s.npassed);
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
      if (s.listed) {
        s.seek[slot].apart_at = static_cast<std::uint32_t>(s.napart);
        s.apart_next[s.napart] = 0;
      }
      s.apart_list[s.napart++] = slot;
    }
    apart += d;
  }
  return apart;
}

// A trial ends after meeting this many lookups of differing entries: in
// data that repeats closely, a change keeps meeting them, and past a few
// hundred its effect is as good as known.
constexpr std::size_t most_lookups_met = 256;

// Room that one step of a trial may take in the undo log.
constexpr std::size_t log_reserve = 64;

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


// Notes where a trial first meets the current parse (at toks[k]) and the
// slots that differ there, for note_readers.
void note_meeting(search& s, std::size_t k) {
  meeting_note& m = s.meet;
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

// Finds, for far_pair_at, where the current parse after a trial's first
// meeting with it (m, up to `limit`) could read an entry that the trial's
// parse set otherwise: a token whose own entries are alike in both parses
// but which covers a position whose slot differs, and from which that
// slot's entry predicts a run past the token's end. Cut to end there, it
// lets the next token begin at that position and use the entry. Each is
// noted as the cut token and where it begins, at most far_readers of them.
void note_readers(search& s, const meeting_note& m, pos_t limit) {
  s.nreaders = 0;
  if (!m.met || m.n == 0) return;
  // The slots apart are few, and compared in registers: a position's slot
  // is then found without touching the table.
  const auto apart = [&](std::uint32_t slot) {
    for (std::size_t i = 0; i < m.n; ++i)
      if (m.slot[i] == slot) return i;
    return most_noted;
  };
  for (std::size_t k = m.k; k < s.ntoks && s.at[k] < limit && s.nreaders < far_readers; ++k) {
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
      s.reader_at[s.nreaders] = a;
      s.reader_cut[s.nreaders++] = token{static_cast<std::uint32_t>(x - a - first), t.kind};
      break;
    }
  }
}

// Whether a far pair's trial lays its cut at p: where the pair put it, and
// only if the cut is valid with the table as the trial has it there.
inline bool lays_far_cut(search& s, pos_t p) {
  return s.has_far && p == s.far_at && p < s.raw && valid(s, s.far_token, p);
}

// The change in bits when token c replaces the current parse's token at q
// (toks[head], which starts at q), the trial's parse following the current
// one wherever the predictions its tokens were chosen on still stand, and
// the standard packer elsewhere (continuation). With record
// set, the trial's tokens from q go to rec, and end_index receives the index
// of the current parse's first token that the trial's parse shares from there
// on. The table is as before on return.
// A trial may also put several tokens in place (forced, nforced of them, the
// first at q): a stretch re-coded as a whole (recode_stretch).
std::int64_t trial_of(search& s, const token* forced, std::size_t nforced, pos_t q, pos_t ahead, bool record,
                      std::size_t& end_index) {
  next_generation(s);
  s.nrec = 0;
  s.meet.met = false;
  const std::size_t mark = s.nlog;
  const pos_t horizon = q + ahead;
  std::int64_t delta = 0;
  pos_t p = q;
  for (std::size_t i = 0; i < nforced; ++i) {
    const token c = forced[i];
    delta += cost_bits(c);
    enter_in_trial(s, c, p);
    if (record) s.rec[s.nrec++] = c;
    p += covered(c);
  }
  // A second change laid right after the first (pair_at has made sure that
  // it holds there).
  if (s.has_second) {
    delta += cost_bits(s.second);
    enter_in_trial(s, s.second, p);
    if (record) s.rec[s.nrec++] = s.second;
    p += covered(s.second);
  }
  std::size_t k = s.head;  // the current parse's next token, at position r
  pos_t r = q;
  pos_t apart_from = q;  // where the parses last parted
  std::size_t lookups_met = 0;
  s.nrec_mods = 0;
  s.horizon_reached = false;
  s.mod_near = s.mod_first;
  bool first_meeting = true;

  for (;;) {
    // Apart: the current parse's tokens up to p are replaced.
    while (r < p && k < s.ntoks) {
      if (s.nlog + log_reserve > s.log_cap) {
        undo_to(s, mark);
        return rejected;
      }
      const token t = s.toks[k++];
      enter_by_ref(s, t, r);
      delta -= cost_bits(t);
      r += covered(t);
    }
    // At the end of the input, or of the segment's current parse, which a
    // trial reaches only from its last window.
    if (p >= s.raw || (k == s.ntoks && r <= p)) {
      if (record) s.rec_mods[s.nrec_mods++] = {apart_from, p};
      break;
    }
    const bool far_here = lays_far_cut(s, p);
    if (r != p || far_here || !same_token(s.toks[k], continuation(s, s.toks[k], p))) {
      if (p - apart_from > trial_span || s.nlog + log_reserve > s.log_cap) {
        undo_to(s, mark);
        return rejected;
      }
      token g = greedy(s, p);
      if (s.rejoin) g = rejoining(s, g, p, k);
      if (far_here) g = s.far_token;
      enter_in_trial(s, g, p);
      delta += cost_bits(g);
      if (record) s.rec[s.nrec++] = g;
      p += covered(g);
      continue;
    }

    // Together again: the parses now differ only in table entries, and only
    // a lookup of one of those can change a later token. The tokens between
    // such lookups are the same in both parses, so they are passed over
    // without touching the table: their stores are only noted, and made
    // where a lookup needs them.
    if (record) s.rec_mods[s.nrec_mods++] = {apart_from, p};
    if (p >= horizon) {
      s.horizon_reached = true;
      break;
    }
    const std::uint32_t gen = s.gen;
    std::size_t apart = mark_apart(s, first_meeting);
    if (s.noting && first_meeting) note_meeting(s, k);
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
      if (s.listed) {
        const span* m = changed_from_near(s, p);
        s.mod_near = m == nullptr ? s.nmods : static_cast<std::size_t>(m - s.mods);
        if (m == nullptr || m->begin > p) {
          pos_t target = m == nullptr ? never : m->begin;
          if (s.has_far && s.far_at >= p) target = std::min(target, s.far_at);
          // The changed stretches stay as they are through a trial, so a
          // lookup found from an earlier position that is not behind p is
          // still the next one; only those behind are asked again.
          for (std::size_t a = 0; a < s.napart; ++a) {
            if (s.apart_next[a] < p) s.apart_next[a] = next_lookup(s, s.apart_list[a], p);
            target = std::min(target, s.apart_next[a]);
          }
          if (target >= horizon) {
            s.horizon_reached = true;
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
      if (s.tab[s1].apart != gen && s.tab[s2].apart != gen && !(s.has_far && p == s.far_at)) {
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
      if (lays_far_cut(s, p) || !same_token(t, continuation(s, t, p))) {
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
    if (apart > 0 && p >= horizon && k < s.ntoks) s.horizon_reached = true;
    if (record && diverged)
      for (std::size_t i = together_from; i < k; ++i) s.rec[s.nrec++] = s.toks[i];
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
  end_index = k;
  undo_to(s, mark);
  return delta;
}

std::int64_t trial(search& s, token c, pos_t q, pos_t ahead, bool record, std::size_t& end_index) {
  return trial_of(s, &c, 1, q, ahead, record, end_index);
}

// --- candidates ---------------------------------------------------------------

// Run extras worth trying for a run that could reach extra `longest`: the
// longest and a few shorter ones, which end the run elsewhere and change what
// is entered next; each cheaper length class's top (0, 3, 10, and where
// extension bytes are saved, 265, 520, ...). Breadth 0 tries one shorter
// run and the tops 0, 3 and 10; breadth 1 three shorter ones and 1 as well;
// breadth 2 every extra up to 10.
template <class Try>
void for_each_run_extra(const search& s, std::uint32_t longest, Try&& try_extra) {
  const std::uint32_t shorter = 3;
  for (std::uint32_t d = 0; d <= shorter && d <= longest; ++d) try_extra(longest - d);
  const std::uint32_t below = longest >= shorter ? longest - shorter : 0;  // those above are tried
  if (s.lp.breadth == 2) {
    for (std::uint32_t n = 0; n <= 10 && n < below; ++n) try_extra(n);
    for (std::uint32_t n = 11; n < below && n <= s.cuts; ++n) try_extra(n);  // rejoining: every cut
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
// there, with the table as it stands, and the run extras above. Breadth 0
// tries only shorter runs of the current token's own kind, where nearly all
// of the gain lies.
template <class Try>
void for_each_candidate(search& s, pos_t q, token current, Try&& try_token) {
  const bool every_kind = s.lp.breadth > 0;
  if (every_kind || current.kind == match_kind) {
    const pos_t m1 = s.tab[slot_of(s, q)].value;
    const pos_t x1 = extent(s, m1, q);
    if (x1 > 0)
      for_each_run_extra(s, static_cast<std::uint32_t>(x1 - 1),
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
    for_each_run_extra(s, static_cast<std::uint32_t>(x2 - 1),
                       [&](std::uint32_t n) { try_token(token{n, literal_match_kind}); });
}

// --- the parse ----------------------------------------------------------------

// The table's entries, kept where a segment starts and put back.
void save_table(search& s) {
  for (std::size_t slot = 0; slot < htable_entries; ++slot) s.saved[slot] = s.tab[slot].value;
}
void restore_table(search& s) {
  for (std::size_t slot = 0; slot < htable_entries; ++slot) s.tab[slot].value = s.saved[slot];
}

// The current parse's tokens that begin before p are dropped.
void drop_current_before(search& s, pos_t p) {
  while (s.head < s.ntoks && s.at[s.head] < p) ++s.head;
}

// Moves the first n tokens of the arrays to their end, as the current parse.
void current_at_end(search& s, std::size_t n) {
  s.head = s.cap - n;
  std::memmove(s.toks + s.head, s.toks, n * sizeof(token));
  std::memmove(s.at + s.head, s.at, n * sizeof(pos_t));
  s.ntoks = s.cap;
  s.nout = 0;
}

// The current parse that a segment from `from` starts with, the table being
// as the stream leaves it there: the tokens that the last segment's sweeps
// left beyond its end, then the greedy parse on from where they end, with the
// table as they leave it, until the parse holds segment_tokens tokens or
// reaches the end of the input. The table is as before on return, and saved;
// returns the position the parse reaches.
pos_t start_segment(search& s, pos_t from) {
  drop_current_before(s, from);
  // Only as many as a segment starts with: they are a guide, nothing more.
  const std::size_t carried = std::min(s.ntoks - s.head, segment_tokens);
  std::memmove(s.toks, s.toks + s.head, carried * sizeof(token));
  std::memmove(s.at, s.at + s.head, carried * sizeof(pos_t));
  save_table(s);
  pos_t p = from;
  for (std::size_t k = 0; k < carried; ++k) {
    enter_for_good(s, s.toks[k], s.at[k]);
    p = s.at[k] + covered(s.toks[k]);
  }
  std::size_t n = carried;
  while (p < s.raw && n < segment_tokens) {
    const token t = greedy(s, p);
    enter_for_good(s, t, p);
    s.toks[n] = t;
    s.at[n++] = p;
    p += covered(t);
  }
  restore_table(s);
  current_at_end(s, n);
  return p;
}

// Makes the out tokens, from position `from` on, and the current parse's
// tokens beyond them the current parse for the segment's next sweep.
void out_becomes_current(search& s, pos_t from) {
  pos_t p = from;
  for (std::size_t i = 0; i < s.nout; ++i) p += covered(s.toks[i]);
  drop_current_before(s, p);
  const std::size_t rest = s.ntoks - s.head;
  std::memmove(s.toks + s.head - s.nout, s.toks, s.nout * sizeof(token));
  s.head -= s.nout;
  p = from;
  for (std::size_t k = s.head; k < s.ntoks - rest; ++k) {
    s.at[k] = p;
    p += covered(s.toks[k]);
  }
  s.nout = 0;
}

// The cheapest token in place of `current` at q by the trials that the
// sweep's settings make (s.rejoin), if it beats `chosen`, whose change is
// best; found tells whether it did. Each candidate's first look goes to
// first_look(c, d), for callers that keep the near misses.
template <class FirstLook>
token cheapest_by_trials(search& s, pos_t q, token current, token chosen, std::int64_t& best, bool& found,
                         FirstLook&& first_look) {
  found = false;
  std::size_t unused = 0;
  // A first look with a short horizon; only the candidates that come close
  // to paying then are looked at as far as the level asks.
  const bool screened = s.lp.screen < s.lp.horizon;
  token shortlist[max_candidates];
  // A first look that ended before its horizon already gives the full
  // look's answer: kept here, and no second look is taken.
  std::int64_t known[max_candidates];
  std::size_t listed = 0;
  for_each_candidate(s, q, current, [&](token c) {
    if (same_token(c, current)) return;
    if (cost_bits(c) + 3 - cost_bits(current) > s.lp.reach) return;
    const std::int64_t d = trial(s, c, q, screened ? s.lp.screen : s.lp.horizon, false, unused);
    first_look(c, d);
    if (screened) {
      if (d <= s.margin && listed < max_candidates) {
        known[listed] = s.horizon_reached ? rejected : d;
        shortlist[listed++] = c;
      }
    } else if (d < best) {
      best = d;
      chosen = c;
      found = true;
    }
  });
  for (std::size_t i = 0; i < listed; ++i) {
    const std::int64_t d =
        known[i] != rejected ? known[i] : trial(s, shortlist[i], q, s.lp.horizon, false, unused);
    if (d < best) {
      best = d;
      chosen = shortlist[i];
      found = true;
    }
  }
  return chosen;
}

// The cheapest token in place of `current` at q, and its change in bits
// (negative when it pays; 0 and `current` itself when nothing does).
token cheapest_at(search& s, pos_t q, token current, std::int64_t& best) {
  best = 0;
  bool found = false;
  return cheapest_by_trials(s, q, current, current, best, found, [](token, std::int64_t) {});
}

// --- beyond one change at a time ----------------------------------------------

// Starts a segment's sweep `pass`: its way, whether it tries pairs, and the
// margin of its first looks.
void begin_sweep_way(search& s, int pass) {
  if (s.rp.nways == 0) return;
  const auto n = static_cast<std::size_t>(pass);
  s.way = s.rp.ways[n];
  s.pairs_now = n + s.rp.pairs >= s.rp.nways;
  s.margin = n == 0 && s.rp.first_margin != 0 ? s.rp.first_margin : s.lp.margin;
}

// The cheapest token in place of `current` at q by rejoining trials, if it
// beats `chosen`, whose change is best; rejoin tells which way the token
// returned was tried. The candidates whose first look comes near paying are
// kept for pair_at.
token cheapest_rejoining_at(search& s, pos_t q, token current, token chosen, std::int64_t& best) {
  s.nnear = 0;
  s.rejoin = true;
  // Rejoining trials are cheap: their candidates cut a run at every length.
  s.cuts = s.rp.cuts;
  // Far pairs start from where the first looks met the current parse.
  s.noting = s.rp.far && s.pairs_now;
  bool found = false;
  chosen = cheapest_by_trials(s, q, current, chosen, best, found, [&](token c, std::int64_t d) {
    if (d <= s.rp.near && d != rejected && s.nnear < max_candidates) {
      s.near[s.nnear] = c;
      s.near_meet[s.nnear] = s.meet;
      s.near_delta[s.nnear++] = d;
    }
  });
  s.noting = false;
  s.cuts = 0;
  s.rejoin = found;
  return chosen;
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

// The second looks of a pair's shortlist: the `seconds` cheapest by their
// first looks (looked) are looked at up to the horizon, unless a first look
// ended before its horizon (ended) and so already gave the full answer.
// lay(r) sets up shortlist entry r's second change for the trial. Returns
// the entry whose change beats best, with best lowered to it, or no_entry.
constexpr std::size_t no_entry = SIZE_MAX;
template <class Lay>
std::size_t best_second_look(search& s, token first, pos_t q, std::size_t* shortlist, std::size_t listed,
                             const std::int64_t* looked, const bool* ended, std::int64_t& best, Lay&& lay) {
  sort_by_cost(shortlist, listed, looked);
  std::size_t unused = 0;
  std::size_t chosen = no_entry;
  for (std::size_t j = 0; j < listed && j < s.rp.seconds; ++j) {
    const std::size_t r = shortlist[j];
    lay(r);
    const std::int64_t d = ended[r] ? looked[r] : trial(s, first, q, s.lp.horizon, false, unused);
    if (d < best) {
      best = d;
      chosen = r;
    }
  }
  return chosen;
}

// Two tokens changed together, where no single change pays: a candidate at q
// that came near paying, followed right after it by another token than the
// standard packer would take there, tried by rejoining trials. A run cut
// short often pays only through the entries that the tokens after the cut
// make, and those may need another token there than the standard packer's.
// Returns the first token, with the second in s.second and has_second and
// rejoin set, when such a pair pays (best < 0); otherwise `current`, best as
// it was, and neither set.
token pair_at(search& s, pos_t q, token current, std::int64_t& best) {
  // The nearest first; among equals, in the order they were tried.
  std::size_t order[max_candidates];
  for (std::size_t i = 0; i < s.nnear; ++i) order[i] = i;
  sort_by_cost(order, s.nnear, s.near_delta);
  const bool screened = s.lp.screen < s.lp.horizon;
  token chosen = current;
  token chosen_second{};
  bool found = false;
  std::size_t unused = 0;
  s.rejoin = true;
  for (std::size_t i = 0; i < s.nnear && i < s.rp.firsts; ++i) {
    const token first = s.near[order[i]];
    const pos_t q2 = q + covered(first);
    if (q2 >= s.raw) continue;
    // The second token's candidates, with the first token's entries made.
    const std::uint32_t a = slot_of(s, q);
    const std::uint32_t b = slot_of(s, q + 1);
    const std::uint32_t old_a = s.tab[a].value;
    const std::uint32_t old_b = s.tab[b].value;
    store(s, a, q);
    if (enters_two(first)) store(s, b, q + 1);
    const token standard = greedy(s, q2);
    token seconds[max_candidates];
    std::size_t nseconds = 0;
    for_each_candidate(s, q2, standard, [&](token c) {
      if (same_token(c, standard) || cost_bits(c) + 3 - cost_bits(standard) > s.lp.reach) return;
      if (nseconds < max_candidates) seconds[nseconds++] = c;
    });
    s.tab[b].value = old_b;
    s.tab[a].value = old_a;
    // A first look at each pair; the cheapest few are looked at again up to
    // the horizon.
    std::int64_t looked[max_candidates];
    // Whether a first look ended before its horizon, and so already gave the
    // full look's answer.
    bool ended[max_candidates];
    std::size_t shortlist[max_candidates];
    std::size_t listed = 0;
    s.has_second = true;
    for (std::size_t j = 0; j < nseconds; ++j) {
      s.second = seconds[j];
      looked[j] = trial(s, first, q, screened ? s.lp.screen : s.lp.horizon, false, unused);
      ended[j] = !s.horizon_reached;
      if (looked[j] == rejected) continue;
      if (screened) {
        if (looked[j] <= s.margin) shortlist[listed++] = j;
      } else if (looked[j] < best) {
        best = looked[j];
        chosen = first;
        chosen_second = seconds[j];
        found = true;
      }
    }
    const std::size_t r = best_second_look(s, first, q, shortlist, listed, looked, ended, best,
                                           [&](std::size_t k) { s.second = seconds[k]; });
    if (r != no_entry) {
      chosen = first;
      chosen_second = seconds[r];
      found = true;
    }
  }
  s.has_second = s.rejoin = found;
  s.second = chosen_second;
  return chosen;
}


// Two changes far apart, where no single change pays: a candidate at q that
// came near paying, together with one of the first few later tokens of the
// current parse cut short where the next token could read an entry that
// the candidate made (note_readers), tried by rejoining trials. A cut that
// enters a new position pays only when some later token reads it; on record
// arrays and in text that later token lies a record, a line or a sentence
// on, and it reads the entry only once a token begins at the position of
// the same context, which the current parse covers with a run. Each pair
// has a first look as far as its cut and a little beyond; the cheapest few
// are looked at again up to the horizon. Returns the first token, with the
// cut in far_token at far_at and has_far and rejoin set, when such a pair
// pays (best < 0); otherwise `current`, best as it was, and neither set.
token far_pair_at(search& s, pos_t q, token current, std::int64_t& best) {
  std::size_t order[max_candidates];
  for (std::size_t i = 0; i < s.nnear; ++i) order[i] = i;
  sort_by_cost(order, s.nnear, s.near_delta);
  token chosen = current;
  token chosen_far{};
  pos_t chosen_at = 0;
  bool found = false;
  std::size_t unused = 0;
  s.rejoin = true;
  for (std::size_t i = 0; i < s.nnear && i < s.rp.firsts; ++i) {
    const token first = s.near[order[i]];
    // Where the first look met the current parse, or, if it stopped
    // before, where a longer trial does.
    if (!s.near_meet[order[i]].met) {
      s.has_far = false;
      s.noting = true;
      (void)trial(s, first, q, s.lp.screen + far_span, false, unused);
      s.noting = false;
      s.near_meet[order[i]] = s.meet;
    }
    note_readers(s, s.near_meet[order[i]], q + s.lp.screen + far_span);
    s.has_far = true;
    std::int64_t looked[far_readers];
    bool ended[far_readers];  // as in pair_at
    std::size_t shortlist[far_readers];
    std::size_t listed = 0;
    for (std::size_t r = 0; r < s.nreaders; ++r) {
      s.far_at = s.reader_at[r];
      s.far_token = s.reader_cut[r];
      looked[r] = trial(s, first, q, s.far_at - q + s.lp.screen, false, unused);
      ended[r] = !s.horizon_reached;
      if (looked[r] != rejected && looked[r] <= s.margin) shortlist[listed++] = r;
    }
    const std::size_t r = best_second_look(s, first, q, shortlist, listed, looked, ended, best, [&](std::size_t k) {
      s.far_at = s.reader_at[k];
      s.far_token = s.reader_cut[k];
    });
    if (r != no_entry) {
      chosen = first;
      chosen_far = s.reader_cut[r];
      chosen_at = s.reader_at[r];
      found = true;
    }
  }
  s.has_far = s.rejoin = found;
  s.far_token = chosen_far;
  s.far_at = chosen_at;
  return chosen;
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

// --- a stretch re-coded as a whole --------------------------------------------
//
// A sweep changes one token at a time, and keeps a change only when it pays
// by itself: a better parse that needs several tokens changed together, each
// of which costs alone, is never reached (a run ended early whose entry pays
// only once a later token is a pair, say). So once the sweeps are done, the
// parse is re-coded stretch by stretch: a beam search over every token that
// is valid with the exact table, from the table as the stream leaves it at
// the stretch's start up to a token boundary of the current parse. At each
// position it keeps the beam_width cheapest partial parses that leave
// different tables, and always the current parse's own, so that it never
// finds worse; a partial parse that has spent more than the current parse
// by then is not followed. The cheapest that reaches the end, if it costs
// less there than the current parse, is tried as one change, the tokens
// after it following the current parse (trial_of), and kept if that pays.
// A few of the partial parses are enough: most stretches have none better.

inline std::uint64_t position_hash(pos_t p) {
  std::uint64_t x = p + 0x9E3779B97F4A7C15u;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
  return x ^ (x >> 31);
}

// Puts a partial parse among those that end `at` (offset from the stretch's
// start): in place of one that leaves the same table if it is cheaper, else
// in a free place, else in place of the dearest if it is cheaper.
void beam_offer(search& s, std::size_t at, const beam_node& node) {
  const std::size_t width = s.lp.beam_width;
  beam_node* b = s.beam + at * width;
  std::uint32_t& n = s.beam_count[at];
  for (std::uint32_t i = 0; i < n; ++i) {
    if (b[i].entered == node.entered) {
      if (node.cost < b[i].cost) b[i] = node;
      return;
    }
  }
  if (n < width) {
    b[n++] = node;
    return;
  }
  std::uint32_t dearest = n;
  for (std::uint32_t i = 0; i < n; ++i)
    if (!b[i].current && (dearest == n || b[i].cost > b[dearest].cost)) dearest = i;
  if (dearest < n && (node.current || node.cost < b[dearest].cost)) b[dearest] = node;
}

// The tokens of a node's parse, in order, into beam_chain; returns how many.
std::size_t chain_of(search& s, std::int32_t i) {
  std::size_t n = 0;
  for (; s.beam[i].parent >= 0; i = s.beam[i].parent) s.beam_chain[n++] = s.beam[i].t;
  std::reverse(s.beam_chain, s.beam_chain + n);
  return n;
}

// The entry of slot as a partial parse leaves it: the latest position that
// its tokens entered there, or the table's entry where the stretch starts.
// The tokens are walked back from the last; a stretch is short.
std::uint32_t beam_value(const search& s, std::int32_t node, std::uint32_t slot, pos_t q0) {
  for (; s.beam[node].parent >= 0; node = s.beam[node].parent) {
    const beam_node& b = s.beam[node];
    if (enters_two(b.t) && s.beam_slot[b.start + 1] == slot) return static_cast<std::uint32_t>(q0 + b.start + 1);
    if (s.beam_slot[b.start] == slot) return static_cast<std::uint32_t>(q0 + b.start);
  }
  return s.tab[slot].value;
}

// The children of a partial parse that ends at p: every token valid there,
// with the table as the parse leaves it, that ends by `end`, with every run
// extra up to 10 and the four longest.
void beam_expand(search& s, pos_t q0, pos_t p, pos_t end, std::int32_t parent) {
  const beam_node& from = s.beam[parent];
  const auto at = static_cast<std::uint32_t>(p - q0);
  const token own = s.beam_current[at];
  const auto offer = [&](token t) {
    std::uint64_t entered = from.entered + position_hash(p);
    if (enters_two(t)) entered += position_hash(p + 1);
    const bool current = from.current && same_token(t, own);
    beam_offer(s, static_cast<std::size_t>(p + covered(t) - q0),
               {from.cost + cost_bits(t), entered, parent, at, t, current});
  };
  const auto runs = [&](pos_t longest, std::uint8_t kind) {
    for (pos_t n = 0; n <= longest; ++n) {
      if (n > 10 && n + 3 < longest) n = longest - 3;
      offer(token{static_cast<std::uint32_t>(n), kind});
    }
  };
  if (p + 2 <= end) offer(token{0, pair_kind});
  const std::uint32_t s1 = s.beam_slot[at];
  const pos_t x1 = std::min(extent(s, beam_value(s, parent, s1, q0), p), end - p);
  if (x1 > 0) runs(x1 - 1, match_kind);
  if (p + 2 <= end) {
    // The literal-match's prediction is read once p is entered.
    const std::uint32_t s2 = s.beam_slot[at + 1];
    const pos_t m2 = s2 == s1 ? p : beam_value(s, parent, s2, q0);
    const pos_t x2 = std::min(extent(s, m2, p + 1), end - p - 1);
    if (x2 > 0) runs(x2 - 1, literal_match_kind);
  }
}

// Re-codes the stretch of the current parse from q (toks[head]) on, the
// table being as the stream leaves it there, and notes where the next one
// may start. Returns the number of tokens of the change found, left in
// beam_chain, with its change in bits in delta (negative); 0 when none pays,
// or where the current parse has no boundary between beam_span and twice as
// many bytes on (a long run), or comes near the input's end.
std::size_t recode_stretch(search& s, pos_t q, std::int64_t& delta) {
  const pos_t span = s.recode_span;
  s.beam_next = q + span;
  std::size_t k = s.head;
  pos_t end = q;
  std::int64_t current = 0;
  bool runs = false;
  while (k < s.ntoks && end < q + span && end - q < 2 * span) {
    runs = runs || s.toks[k].kind != pair_kind;
    s.beam_current[end - q] = s.toks[k];
    current += cost_bits(s.toks[k]);
    const pos_t next = end + covered(s.toks[k++]);
    // What the current parse has spent once it passes each offset.
    for (pos_t o = end + 1; o <= next && o - q <= 2 * span; ++o) s.beam_bound[o - q] = current;
    end = next;
  }
  s.beam_bound[0] = 0;
  s.beam_next = end;
  // Where the current parse is nothing but pairs, the predictions fail
  // nearly everywhere, and a cheaper parse is too rare to look for.
  if (end < q + span || end - q > 2 * span || end >= s.raw || !runs) return 0;
  const std::size_t offsets = static_cast<std::size_t>(end - q) + 1;
  std::fill_n(s.beam_count, offsets, std::uint32_t{0});
  s.beam[0] = {0, 0, -1, 0, token{}, true};
  s.beam_count[0] = 1;
  const std::size_t width = s.lp.beam_width;
  for (std::size_t at = 0; at < offsets; ++at) s.beam_slot[at] = slot_of(s, q + at);
  for (std::size_t at = 0; at + 1 < offsets; ++at)
    for (std::uint32_t i = 0; i < s.beam_count[at]; ++i) {
      // A parse that has spent more than the current one by here is not
      // followed further.
      const auto node = static_cast<std::int32_t>(at * width + i);
      if (s.beam[node].cost > s.beam_bound[at]) continue;
      beam_expand(s, q, q + at, end, node);
    }
  // The cheapest parses that reach the end, tried as one change each.
  const std::size_t base = (offsets - 1) * width;
  const std::uint32_t reached = s.beam_count[offsets - 1];
  std::uint32_t order[max_beam_width];
  for (std::uint32_t i = 0; i < reached; ++i) order[i] = i;
  std::sort(order, order + reached, [&](std::uint32_t a, std::uint32_t b) {
    const beam_node& x = s.beam[base + a];
    const beam_node& y = s.beam[base + b];
    return x.cost != y.cost ? x.cost < y.cost : x.entered < y.entered;
  });
  std::int32_t chosen = -1;
  delta = 0;
  std::size_t unused = 0;
  for (std::uint32_t i = 0; i < reached && i < beam_tries; ++i) {
    const auto node = static_cast<std::int32_t>(base + order[i]);
    if (s.beam[node].cost >= current) break;
    const std::size_t n = chain_of(s, node);
    // A first look with a short horizon, as for a single change; one that
    // ended before its horizon is the full look's answer already.
    std::int64_t d = rejected;
    if (s.lp.screen < s.lp.horizon) {
      d = trial_of(s, s.beam_chain, n, q, s.lp.screen, false, unused);
      if (d >= 0) continue;
      if (s.horizon_reached) d = rejected;
    }
    if (d == rejected) d = trial_of(s, s.beam_chain, n, q, s.lp.horizon, false, unused);
    if (d < delta) {
      delta = d;
      chosen = node;
    }
  }
  return chosen < 0 ? 0 : chain_of(s, chosen);
}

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
  while (q < until && !stopped(s)) {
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

// --- the stream ---------------------------------------------------------------

// The header, and the flag channel started behind it.
void start_stream(search& s, std::uint8_t* otb) {
  std::uint8_t* cp = otb;
  const auto raw32 = static_cast<std::uint32_t>(s.raw);
  *cp++ = method_byte;
  for (int i = 0; i < 4; ++i) *cp++ = static_cast<std::uint8_t>(raw32 >> (8 * i));
  for (std::size_t i = 0; i < header_plain; ++i) *cp++ = s.inb[i];
  start_flags(s.w, cp);
  s.cost = 0;
}

// Writes the out tokens, the first of them at position `from`, and adds up
// what the search took them to cost.
void write_out_tokens(search& s, pos_t from) {
  flag_writer& w = s.w;
  pos_t p = from;
  for (std::size_t i = 0; i < s.nout; ++i) {
    const token t = s.toks[i];
    if (t.kind == pair_kind) {
      put_bits(w, 0b0, 1);
      put_byte(w, s.inb[p]);
      put_byte(w, p + 1 < s.raw ? s.inb[p + 1] : tail_byte);
    } else {
      if (t.kind == literal_match_kind) {
        put_bits(w, 0b01, 2);
        put_byte(w, s.inb[p]);
      } else {
        put_bits(w, 0b11, 2);
      }
      len_code(w, t.n);
    }
    s.cost += static_cast<std::uint64_t>(cost_bits(t));
    p += covered(t);
  }
  s.nout = 0;
}

// The final flag store; returns the stream's size.
std::size_t finish_stream(search& s, const std::uint8_t* otb) {
  store_flags(s.w);
  return static_cast<std::size_t>(s.w.cp - otb);
}

// The size of the stream written, as the tokens' costs count it: the header
// and its flag byte, then every whole byte of the tokens' bits (plain bytes
// count eight bits each, so only the flag bits of the last flag byte can be
// left over).
std::uint64_t counted_size(const search& s) { return header_size + 1 + s.cost / 8; }

// True when the stream unpacks to exactly the input, decided without a second
// input-sized buffer: the stream is decoded as the unpacker decodes it (the
// same table, flag channel and end rules, its declared size and the whole
// stream consumed), but every byte the unpacker would write is compared with
// the input's byte there instead. Since every earlier byte has compared
// equal, the bytes a run copies from are the input's own. As for the
// unpacker, the last token may reach one position past the end, the tail
// byte, which is never output and so never compared; a run may reach no
// further than the unpacker's buffer. The table is the caller's workspace.
bool restores_input(const std::uint8_t* inb, std::size_t raw, const std::uint8_t* packed,
                    std::size_t packed_size, std::uint32_t* htable) {
  std::uint32_t bufall = 0;
  if (read_header(packed, packed_size, bufall) != status::ok || bufall != raw) return false;
  if (std::memcmp(packed + plain_offset, inb, header_plain) != 0) return false;
  flag_reader r{packed + plain_offset + header_plain, packed + packed_size, 0, 0, 0};
  start_reading_flags(r);
  std::fill_n(htable, htable_entries, std::uint32_t{0});
  const pos_t end = raw;
  const pos_t room = end + unpack_slack;
  // Position p is entered in the table, as the unpacker enters it before
  // writing there; p <= end, so its context lies in the input.
  const auto enter = [&](pos_t p) { htable[table_slot(inb + p)] = static_cast<std::uint32_t>(p); };
  const auto literal_holds = [&](pos_t p) {
    std::uint8_t v = 0;
    return get_byte(r, v) && (p >= end || v == inb[p]);
  };
  pos_t p = header_plain;
  while (p < end) {
    if (!get_bit(r)) return false;
    if (r.rbit == 0) {
      for (int i = 0; i < 2; ++i, ++p) {
        enter(p);
        if (!literal_holds(p)) return false;
      }
      continue;
    }
    if (!get_bit(r)) return false;
    if (r.rbit == 0) {
      enter(p);
      if (!literal_holds(p)) return false;
      ++p;
    }
    // The run's source is read from the table before the table is changed.
    const pos_t m = htable[table_slot(inb + p)];
    enter(p);
    std::uint64_t n = 0;
    if (!len_decode(r, n) || n >= room - p) return false;
    for (pos_t i = 0; i <= n && p + i < end; ++i)
      if (inb[m + i] != inb[p + i]) return false;
    p += 1 + n;
  }
  return r.cp == r.cp_end;
}

#ifndef NDEBUG
// The unpacker's own verdict on the stream, into a buffer of the input's
// size: for debug builds only, whose memory is not bounded.
bool unpacks_to_input(const std::uint8_t* inb, std::size_t raw, const std::uint8_t* packed,
                      std::size_t packed_size, std::uint32_t* htable) {
  const auto cap = static_cast<std::size_t>(unpack_capacity(static_cast<std::uint32_t>(raw)));
  auto* plain = static_cast<std::uint8_t*>(std::malloc(cap));
  if (plain == nullptr) return true;  // nothing to check with
  const unpack_result r = unpack(packed, packed_size, plain, cap, htable);
  const bool same = r.st == status::ok && r.bufall == raw && std::memcmp(plain, inb, raw) == 0;
  std::free(plain);
  return same;
}
#endif

void release(search& s) { std::free(s.block); }

// Places an array of n T in the workspace block at `used` bytes (rounded up to
// a cache line) and counts its bytes; with no block yet, only counts them.
template <class T>
T* place(std::uint8_t* block, std::size_t& used, std::size_t n) {
  used = (used + 63) / 64 * 64;
  T* at = block == nullptr ? nullptr : reinterpret_cast<T*>(block + used);
  used += n * sizeof(T);
  return at;
}

// Lays the search's arrays out in the block; returns the bytes they take.
std::size_t lay_out(search& s, std::uint8_t* block) {
  std::size_t used = 0;
  s.tab = place<slot_state>(block, used, htable_entries);
  // A slot is stamped once per trial.
  s.touched = place<std::uint32_t>(block, used, htable_entries);
  s.apart_list = place<std::uint32_t>(block, used, htable_entries);
  s.apart_next = place<pos_t>(block, used, htable_entries);
  // A slot is listed once per phase.
  s.stored = place<std::uint32_t>(block, used, htable_entries);
  s.shared_value = place<std::uint64_t>(block, used, htable_entries);
  s.saved = place<std::uint32_t>(block, used, htable_entries);
  // A trial's tokens cover a byte each at least, within its horizon and one
  // stretch apart beyond it; its stretches apart and passed over come one
  // for each lookup it meets. Each position it passes costs the undo log a
  // few entries at most (a token's own stores, and those that settle passed
  // stretches); a trial that comes near the end of the log is given up.
  const std::size_t most = static_cast<std::size_t>(std::min<pos_t>(trial_span + s.lp.horizon, s.raw)) + 4;
  s.log_cap = 8 * static_cast<std::size_t>(std::min<pos_t>(2 * trial_span, s.raw)) + 4096;
  s.log = place<undo_entry>(block, used, s.log_cap);
  s.rec = place<token>(block, used, most);
  s.rec_mods = place<span>(block, used, most_lookups_met + 2);
  s.passed = place<passed_stretch>(block, used, most_lookups_met + 2);
  // A token covers a byte at least: a parse of the input needs no more.
  s.cap = static_cast<std::size_t>(std::min<pos_t>(segment_tokens + spare_tokens, s.raw + spare_tokens));
  s.toks = place<token>(block, used, s.cap);
  s.at = place<pos_t>(block, used, s.cap);
  if (s.lp.beam_span != 0) {
    const std::size_t offsets = 2 * static_cast<std::size_t>(longest_recode_span(s.lp.beam_span)) + 1;
    s.beam = place<beam_node>(block, used, offsets * s.lp.beam_width);
    s.beam_count = place<std::uint32_t>(block, used, offsets);
    s.beam_chain = place<token>(block, used, offsets);
    s.beam_current = place<token>(block, used, offsets);
    s.beam_slot = place<std::uint32_t>(block, used, offsets);
    s.beam_bound = place<std::int64_t>(block, used, offsets);
  }
  if (s.lp.horizon > short_horizon) {
    s.seek = place<slot_seek>(block, used, htable_entries);
    s.lookup_start = place<std::uint32_t>(block, used, htable_entries + 1);
    s.lookups = place<std::uint64_t>(block, used, 2 * s.cap);
    s.mods = place<span>(block, used, most_mods);
  }
  return used;
}

// The search's workspace, one block of the same size for every input but the
// smallest, zeroed (the table's notes start from generation 0). False when it
// cannot be had.
bool allocate_workspace(search& s) {
  s.block = static_cast<std::uint8_t*>(std::calloc(lay_out(s, nullptr), 1));
  if (s.block == nullptr) return false;
  lay_out(s, s.block);
  return true;
}

// After the sweeps, their parse is re-coded stretch by stretch, from the
// same start up to the same end, once for each length of stretch
// (recode_sweeps), each sweep starting from the parse that the last one
// left. `done` sweeps of the segment are behind. Returns where the parse
// ends.
pos_t recode_segment(search& s, pos_t from, pos_t until, int done) {
  pos_t end = from;
  s.recoding = true;
  s.recode_span = s.lp.beam_span;
  for (int r = 0; r < recode_sweeps; ++r, s.recode_span *= recode_growth) {
    restore_table(s);
    out_becomes_current(s, from);
    s.sweep_no = static_cast<pos_t>(done + r);
    end = sweep(s, from, until);
  }
  s.recoding = false;
  return end;
}

// The level's sweeps over one segment from `from`, whose current parse
// reaches `reach`; the tokens chosen are written out. Returns where they end.
pos_t search_segment(search& s, pos_t from, pos_t reach) {
  // Trials from a position before `until` see the whole window ahead of it.
  const pos_t window = window_of(s.lp);
  // The last token may cover the tail position, one past the input.
  const pos_t until = reach >= s.raw ? s.raw : std::max(from + 1, reach > window ? reach - window : 0);
  pos_t end = from;
  const int passes = s.rp.nways > 0 ? static_cast<int>(s.rp.nways) : s.lp.passes;
  // The re-coding sweeps, where the level has them, count as more sweeps.
  const int sweeps = passes + (s.lp.beam_span != 0 ? recode_sweeps : 0);
  s.seg_from = from;
  s.seg_until = until;
  s.nsweeps = static_cast<pos_t>(sweeps);
  for (int pass = 0; pass < passes; ++pass) {
    if (pass > 0) {
      restore_table(s);
      out_becomes_current(s, from);
    }
    begin_sweep_way(s, pass);
    s.sweep_no = static_cast<pos_t>(pass);
    end = sweep(s, from, until);
  }
  if (s.lp.beam_span != 0) end = recode_segment(s, from, until, passes);
  write_out_tokens(s, from);
  return end;
}

// The searched stream, written segment by segment into otb; returns its size.
std::size_t search_stream(search& s, std::uint8_t* otb) {
  clear_table(s);
  s.head = s.ntoks = s.cap;  // no current parse yet
  start_stream(s, otb);
  for (pos_t p = header_plain; p < s.raw && !stopped(s);) {
    const pos_t reach = start_segment(s, p);
    p = search_segment(s, p, reach);
    tell(s, std::min(p, s.raw));
  }
  return finish_stream(s, otb);
}

}  // namespace

pack_result pack_level(const std::uint8_t* inb, std::size_t raw, std::uint8_t* otb, std::size_t comp,
                       std::uint32_t* htable, int level) {
  return pack_level(inb, raw, otb, comp, htable, level, progress{});
}

pack_result pack_level(const std::uint8_t* inb, std::size_t raw, std::uint8_t* otb, std::size_t comp,
                       std::uint32_t* htable, int level, progress report) {
  return pack_level_stoppable(inb, raw, otb, comp, htable, level, report, nullptr);
}

pack_result pack_level_stoppable(const std::uint8_t* inb, std::size_t raw, std::uint8_t* otb, std::size_t comp,
                                 std::uint32_t* htable, int level, progress report, const bool* stop) {
  if (level < 0 || level > max_level) return {status::bad_level, 0};
  if (level == 0 || raw < min_plain_size || raw > UINT32_MAX || comp < worst_packed_size(raw))
    return pack(inb, raw, otb, comp, htable);

  search s{};
  s.inb = inb;
  s.raw = raw;
  s.lp = params_of[level];
  s.report = report;
  s.stop = stop;
  s.rp = rejoin_params_of[level];
  s.margin = s.lp.margin;
  if (!allocate_workspace(s)) return {status::no_memory, 0};
  // The standard stream first: its size is what the search must beat. The
  // searched stream is then written over it.
  const pack_result standard = pack(inb, raw, otb, comp, htable);
  const std::size_t size = search_stream(s, otb);
  const bool counted_right = size == counted_size(s);
  release(s);
  // A search ended early left a stream of part of the input.
  if (stopped(s) || size >= standard.packed_size) return pack(inb, raw, otb, comp, htable);
#ifdef ZPK_TEST_HOOKS
  [[maybe_unused]] const bool broken = test_hooks::break_searched_stream(otb, size);
#else
  [[maybe_unused]] constexpr bool broken = false;
#endif
  const bool sound = counted_right && restores_input(inb, raw, otb, size, htable);
  // Debug builds also unpack the stream for real, so that the comparison
  // above is itself checked against the unpacker it stands in for.
  assert(!sound || unpacks_to_input(inb, raw, otb, size, htable));
  // A search that went wrong must never cost the user their data: the
  // standard stream is written again. Debug builds stop here instead, but
  // for a stream that a test broke on purpose.
  assert(sound || broken);
  if (!sound) return pack(inb, raw, otb, comp, htable);
  return {status::ok, size};
}

}  // namespace zpk
