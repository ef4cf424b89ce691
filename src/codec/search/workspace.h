// The workspace: every array of the search laid out in one block, of the same
// size for every input but the smallest. Uses search.h.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "search.h"

namespace zpk {
namespace {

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
  const std::size_t most = static_cast<std::size_t>(std::min<pos_t>(trial_span + s.set.horizon, s.raw)) + 4;
  s.log_cap = 8 * static_cast<std::size_t>(std::min<pos_t>(2 * trial_span, s.raw)) + 4096;
  s.log = place<undo_entry>(block, used, s.log_cap);
  s.rec = place<token>(block, used, most);
  s.rec_mods = place<stretch>(block, used, most_lookups_met + 2);
  s.passed = place<passed_stretch>(block, used, most_lookups_met + 2);
  // A token covers a byte at least: a parse of the input needs no more.
  s.cap = static_cast<std::size_t>(std::min<pos_t>(segment_tokens + spare_tokens, s.raw + spare_tokens));
  s.toks = place<token>(block, used, s.cap);
  s.at = place<pos_t>(block, used, s.cap);
  if (s.set.beam_span != 0) {
    const std::size_t offsets = 2 * static_cast<std::size_t>(longest_recode_span(s.set.beam_span)) + 1;
    s.beam = place<beam_node>(block, used, offsets * s.set.beam_width);
    s.beam_count = place<std::uint32_t>(block, used, offsets);
    s.beam_chain = place<token>(block, used, offsets);
    s.beam_current = place<token>(block, used, offsets);
    s.beam_slot = place<std::uint32_t>(block, used, offsets);
    s.beam_bound = place<std::int64_t>(block, used, offsets);
  }
  if (s.set.horizon > short_horizon) {
    s.seek = place<slot_seek>(block, used, htable_entries);
    s.lookup_start = place<std::uint32_t>(block, used, htable_entries + 1);
    s.lookups = place<std::uint64_t>(block, used, 2 * s.cap);
    s.mods = place<stretch>(block, used, most_mods);
  }
  return used;
}

// The bytes of the workspace that a search at `level` takes for an input of
// raw bytes (level 1 to max_level).
inline std::size_t workspace_bytes(int level, pos_t raw) {
  search s{};
  s.raw = raw;
  s.set = settings_of[level];
  return lay_out(s, nullptr);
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

}  // namespace
}  // namespace zpk
