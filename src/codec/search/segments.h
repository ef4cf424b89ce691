// Segments: the input searched a segment at a time, each with the level's
// sweeps over it, and the tokens they choose written out with the packer's
// own header and flag code (writing.h). Uses sweep.h.
//
// The parse is searched in segments, so that the workspace is the same
// whatever the input's size. A segment's current parse holds at most
// segment_tokens tokens: those that the last segment's sweeps left beyond its
// end, then the standard parse on from where they end. Its sweeps start from
// the table exactly as the stream so far leaves it, and stop a window short
// of the parse's end, the window being the farthest a trial looks ahead; so
// a trial near a segment's end sees as much of the current parse as it would
// in one parse of the whole input. The tokens a segment's sweeps choose are
// written out, and the next segment starts where they end.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "search.h"
#include "sweep.h"
#include "writing.h"
#ifdef ZPK_TEST_HOOKS
#include "test_hooks.h"
#endif

namespace zpk {
namespace {

// The table's entries, kept where a segment starts and put back.
void save_table(search& s) {
  for (std::size_t slot = 0; slot < htable_entries; ++slot) s.saved[slot] = s.tab[slot].value;
}
void restore_table(search& s) {
  for (std::size_t slot = 0; slot < htable_entries; ++slot) s.tab[slot].value = s.saved[slot];
}

// Where a segment's current parse of n tokens ends in the token arrays: at
// their end, so that the room between the out tokens and the current parse
// is the most there is for the tokens that changes add. In the tests' twin
// of the codec, on request, that room is only a few tokens (test_hooks.h).
inline std::size_t current_end(const search& s, std::size_t n) {
#ifdef ZPK_TEST_HOOKS
  if (test_hooks::small_capacities()) return std::min(s.cap, n + test_hooks::small_spare_tokens);
#endif
  (void)n;
  return s.cap;
}

// Moves the first n tokens of the arrays to their end, as the current parse.
void current_at_end(search& s, std::size_t n) {
  s.ntoks = current_end(s, n);
  s.head = s.ntoks - n;
  std::memmove(s.toks + s.head, s.toks, n * sizeof(token));
  std::memmove(s.at + s.head, s.at, n * sizeof(pos_t));
  s.nout = 0;
}

// The current parse that a segment from `from` starts with, the table being
// as the stream leaves it there: the tokens that the last segment's sweeps
// left beyond its end, then the standard parse on from where they end, with the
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
    const token t = standard_token(s, p);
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

// --- the stream ---------------------------------------------------------------

// The header, and the flag channel started behind it.
void start_stream(search& s, std::uint8_t* otb) {
  start_flags(s.w, write_header(otb, static_cast<std::uint32_t>(s.raw), s.inb));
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
      put_bits(w, pair_flags, 1);
      put_byte(w, s.inb[p]);
      put_byte(w, p + 1 < s.raw ? s.inb[p + 1] : tail_byte);
    } else if (t.kind == literal_match_kind) {
      put_bits(w, literal_match_flags, 2);
      put_byte(w, s.inb[p]);
      put_run(w, 0, 0, t.n);
    } else {
      put_run(w, match_flags, 2, t.n);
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

// After the sweeps, their parse is re-coded piece by piece, from the
// same start up to the same end, once for each length of piece
// (recode_sweeps), each sweep starting from the parse that the last one
// left. `done` sweeps of the segment are behind. Returns where the parse
// ends.
pos_t recode_segment(search& s, pos_t from, pos_t until, int done) {
  pos_t end = from;
  sweep_plan sp{sweep_way::follow, false, s.set.first_look_margin, true, s.set.beam_span};
  for (int r = 0; r < recode_sweeps; ++r, sp.recode_span *= recode_growth) {
    restore_table(s);
    out_becomes_current(s, from);
    s.sweep_no = static_cast<pos_t>(done + r);
    end = sweep(s, sp, from, until);
  }
  return end;
}

// The level's sweeps over one segment from `from`, whose current parse
// reaches parse_end; the tokens chosen are written out. Returns where they
// end.
pos_t search_segment(search& s, pos_t from, pos_t parse_end) {
  // Trials from a position before `until` see the whole window ahead of it.
  const pos_t window = window_of(s.set);
  // The last token may cover the tail position, one past the input.
  const pos_t until = parse_end >= s.raw ? s.raw : std::max(from + 1, parse_end > window ? parse_end - window : 0);
  pos_t end = from;
  // The re-coding sweeps, where the level has them, count as more sweeps.
  const int sweeps = s.set.sweeps + (s.set.beam_span != 0 ? recode_sweeps : 0);
  s.seg_from = from;
  s.seg_until = until;
  s.nsweeps = static_cast<pos_t>(sweeps);
  for (int pass = 0; pass < s.set.sweeps; ++pass) {
    if (pass > 0) {
      restore_table(s);
      out_becomes_current(s, from);
    }
    s.sweep_no = static_cast<pos_t>(pass);
    end = sweep(s, plan_of_sweep(s, pass), from, until);
  }
  if (s.set.beam_span != 0) end = recode_segment(s, from, until, s.set.sweeps);
  write_out_tokens(s, from);
  return end;
}

// The searched stream, written segment by segment into otb; returns its size.
std::size_t search_stream(search& s, std::uint8_t* otb) {
  clear_table(s);
  s.head = s.ntoks = s.cap;  // no current parse yet
  start_stream(s, otb);
  for (pos_t p = header_plain; p < s.raw && !stopped(s);) {
    const pos_t parse_end = start_segment(s, p);
    p = search_segment(s, p, parse_end);
    tell(s, std::min(p, s.raw));
  }
  return finish_stream(s, otb);
}

}  // namespace
}  // namespace zpk
