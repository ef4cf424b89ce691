// The searching packer, pack_level: the entry, and the final check with its
// fallback. The standard packer always sends the standard token: a
// prediction that holds always starts a run, and a run is always extended as
// far as it holds. The format leaves the writer free to do otherwise: to
// send a pair where a prediction holds, or to end a run early. Each such
// choice also changes the table, since entries are made only where tokens
// begin, so it changes what later positions predict. The search, in this folder, looks over those choices.
//
// The result is checked before it is returned: it must cost less than level
// 0's stream, and the unpacker must restore the input from it. Otherwise the
// level 0 stream stands.
//
// The parts, each a header of one concern, read top-down: segments.h (the
// input a segment at a time), sweep.h (the sweeps over a segment),
// candidates.h (the single-token choice), pairs.h (two changes together),
// beam.h (pieces re-coded as a whole), trial.h (one trial), table.h (the
// exact table and its lazy stores), lookups.h (the lists of lookups),
// workspace.h (the workspace's layout), settings.h (the level settings) and
// tokens.h (token costs); search.h holds the records they share. They are
// compiled here as one translation unit, so that the hot path inlines as it
// did in one file; a test that includes a part compiles its own copy.

#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "codec.h"
#include "segments.h"
#include "stoppable.h"
#include "workspace.h"
#ifdef ZPK_TEST_HOOKS
#include "test_hooks.h"
#endif

namespace zpk {
namespace {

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
  s.set = settings_of[level];
  s.report = report;
  s.stop = stop;
  if (!allocate_workspace(s)) return {status::no_memory, 0};
  // The standard stream first: its size is what the search must beat. The
  // searched stream is then written over it.
  const pack_result standard = pack(inb, raw, otb, comp, htable);
  std::size_t size = search_stream(s, otb);  // a test hook may break it, size and all
  const bool counted_right = size == counted_size(s);
  release(s);
  // A search ended early left a stream of part of the input.
  if (stopped(s) || size >= standard.packed_size) return pack(inb, raw, otb, comp, htable);
#ifdef ZPK_TEST_HOOKS
  [[maybe_unused]] const bool broken = test_hooks::break_searched_stream(inb, raw, otb, size, comp);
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
