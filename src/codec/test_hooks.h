// Hooks by which the tests break what the codec computes, to show that its
// own checks catch it. Compiled in only with ZPK_TEST_HOOKS, which the test
// programs' twin of the library (zpkcodec_hooked) sets: the library that is
// built for users, installed and packaged never holds them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "channel.h"
#include "format.h"
#include "writing.h"

namespace zpk::test_hooks {

// The ways a searched stream is broken, as ZPK_TEST_BREAK_SEARCH names them.
// Each is a stream that a search gone wrong could have written, and each is
// caught by another part of the final check:
//   1       the lowest bit of the byte in the middle of the stream flipped,
//           a flag byte or a plain one
//   plain   the lowest bit of the literal nearest the stream's middle
//           flipped: caught where literals are compared
//   run     the last run that can be made one byte longer, where its
//           prediction fails, made so, and the input after it sent as pairs:
//           a stream that unpacks wrong at that run's last byte and nowhere
//           else, caught only where a run is compared to its last byte
//   append  one byte appended behind the stream's end: caught by the rule
//           that the stream is read exactly to its end
//   cut     the stream's last byte cut: caught where the reading runs out
enum class breakage : std::uint8_t { none, middle_bit, plain_byte, longer_run, byte_appended, last_byte_cut };

// The breakage that the environment asks for; none when unset or unknown.
// Read on every call, so that one test program can pack both ways.
inline breakage breakage_asked() {
  const char* asked = std::getenv("ZPK_TEST_BREAK_SEARCH");
  if (asked == nullptr) return breakage::none;
  static constexpr struct {
    const char* name;
    breakage kind;
  } names[] = {{"1", breakage::middle_bit},
               {"plain", breakage::plain_byte},
               {"run", breakage::longer_run},
               {"append", breakage::byte_appended},
               {"cut", breakage::last_byte_cut}};
  for (const auto& n : names)
    if (std::strcmp(asked, n.name) == 0) return n.kind;
  return breakage::none;
}

// A token of a stream as read back: where it begins, its kind, its run extra,
// where its run copies from, and the offset of its first literal in the
// stream (0 for a match, which has none).
struct read_token {
  enum : std::uint8_t { pair, literal_match, match };
  std::uint64_t at;
  std::uint8_t kind;
  std::uint64_t n;
  std::uint64_t from;
  std::size_t literal;
};

// The tokens of a stream of the input inb (raw bytes), read as the unpacker
// reads them, with the table kept over the input. False where the stream does
// not read to the end of the input and stop there.
inline bool read_tokens(const std::uint8_t* inb, std::size_t raw, const std::uint8_t* stream, std::size_t size,
                        std::vector<read_token>& tokens) {
  if (size < min_packed_size) return false;
  flag_reader r{stream + first_flag_offset, stream + size, 0, 0, 0};
  start_reading_flags(r);
  std::vector<std::uint32_t> table(htable_entries, 0);
  const auto enter = [&](std::uint64_t p) { table[table_slot(inb + p)] = static_cast<std::uint32_t>(p); };
  std::uint8_t literal = 0;
  for (std::uint64_t p = header_plain; p < raw;) {
    read_token t{p, read_token::match, 0, 0, 0};
    if (!get_bit(r)) return false;
    if (r.rbit == 0) {
      t.kind = read_token::pair;
      t.literal = static_cast<std::size_t>(r.cp - stream);
      enter(p);
      enter(p + 1);
      if (!get_byte(r, literal) || !get_byte(r, literal)) return false;
      tokens.push_back(t);
      p += 2;
      continue;
    }
    if (!get_bit(r)) return false;
    std::uint64_t q = p;  // where the run begins
    if (r.rbit == 0) {
      t.kind = read_token::literal_match;
      t.literal = static_cast<std::size_t>(r.cp - stream);
      enter(p);
      if (!get_byte(r, literal)) return false;
      ++q;
    }
    t.from = table[table_slot(inb + q)];
    enter(q);
    if (!len_decode(r, t.n)) return false;
    tokens.push_back(t);
    p = q + 1 + t.n;
  }
  return r.cp == r.cp_end;
}

// Writes tokens of the input behind the header that `stream` already holds,
// with the packer's flag patterns; returns the stream's size.
inline std::size_t write_tokens(const std::uint8_t* inb, std::size_t raw, const std::vector<read_token>& tokens,
                                std::uint8_t* stream) {
  flag_writer w{};
  start_flags(w, stream + first_flag_offset);
  for (const read_token& t : tokens) {
    const auto n = static_cast<std::uint32_t>(t.n);
    switch (t.kind) {
      case read_token::pair:
        put_bits(w, pair_flags, 1);
        put_byte(w, inb[t.at]);
        put_byte(w, t.at + 1 < raw ? inb[t.at + 1] : tail_byte);
        break;
      case read_token::literal_match:
        put_bits(w, literal_match_flags, 2);
        put_byte(w, inb[t.at]);
        put_run(w, 0, 0, n);
        break;
      default:
        put_run(w, match_flags, 2, n);
    }
  }
  store_flags(w);
  return static_cast<std::size_t>(w.cp - stream);
}

// The tokens of `run`: the last run whose byte just past it is an input byte
// that its prediction gets wrong made one byte longer, and pairs from there
// to the end. False, with the tokens left alone, where no run qualifies.
inline bool lengthen_a_run(const std::uint8_t* inb, std::size_t raw, std::vector<read_token>& tokens) {
  for (std::size_t i = tokens.size(); i-- > 0;) {
    read_token& t = tokens[i];
    if (t.kind == read_token::pair) continue;
    const std::uint64_t last = t.at + (t.kind == read_token::literal_match ? 1 : 0) + t.n;
    const std::uint64_t past = last + 1;
    if (past >= raw || inb[t.from + t.n + 1] == inb[past]) continue;
    ++t.n;
    tokens.resize(i + 1);
    for (std::uint64_t p = past + 1; p < raw; p += 2) tokens.push_back({p, read_token::pair, 0, 0, 0});
    return true;
  }
  return false;
}

// Breaks the stream of the input inb (raw bytes) in `stream` (size bytes,
// room for capacity, which is at least the worst-case packed size) in the way
// asked, and sets size to its new size. Returns true when it broke it; false,
// with the stream left alone, where it has nothing of the kind to break.
inline bool break_stream(breakage kind, const std::uint8_t* inb, std::size_t raw, std::uint8_t* stream,
                         std::size_t& size, std::size_t capacity) {
  std::vector<read_token> tokens;
  switch (kind) {
    case breakage::none:
      return false;
    case breakage::middle_bit:
      if (size == 0) return false;
      stream[size / 2] ^= 1;
      return true;
    case breakage::plain_byte: {
      if (!read_tokens(inb, raw, stream, size, tokens)) return false;
      const auto from_middle = [&](std::size_t offset) {
        return offset > size / 2 ? offset - size / 2 : size / 2 - offset;
      };
      std::size_t nearest = 0;  // no literal: a stream's literals lie past its header
      for (const read_token& t : tokens)
        if (t.literal != 0 && (nearest == 0 || from_middle(t.literal) < from_middle(nearest))) nearest = t.literal;
      if (nearest == 0) return false;
      stream[nearest] ^= 1;
      return true;
    }
    case breakage::longer_run: {
      if (!read_tokens(inb, raw, stream, size, tokens) || !lengthen_a_run(inb, raw, tokens)) return false;
      // Pairs cost the most per byte, and a stream of any tokens up to them
      // and pairs after stays within the worst case; written aside all the
      // same, so that the stream is left alone should it not fit.
      std::vector<std::uint8_t> broken(stream, stream + first_flag_offset);
      broken.resize(first_flag_offset + 2 * raw + 16);
      const std::size_t broken_size = write_tokens(inb, raw, tokens, broken.data());
      if (broken_size > capacity) return false;
      std::memcpy(stream, broken.data(), broken_size);
      size = broken_size;
      return true;
    }
    case breakage::byte_appended:
      if (size >= capacity) return false;
      stream[size++] = 0;
      return true;
    case breakage::last_byte_cut:
      if (size <= min_packed_size) return false;
      --size;
      return true;
  }
  return false;
}

// The searched stream broken as ZPK_TEST_BREAK_SEARCH asks, for the final
// check to catch; left alone without it. Returns true when it broke it.
inline bool break_searched_stream(const std::uint8_t* inb, std::size_t raw, std::uint8_t* stream, std::size_t& size,
                                  std::size_t capacity) {
  return break_stream(breakage_asked(), inb, raw, stream, size, capacity);
}

// With ZPK_TEST_SMALL_CAPACITIES=1 in the environment, the search leaves
// room for only small_spare_tokens tokens that changes add to a segment's
// current parse, as if each segment filled its arrays with that little to
// spare (they keep room for tens of thousands), so that a test reaches the
// end of that room, where a segment ends early. Read at each segment.
inline constexpr std::size_t small_spare_tokens = 4;
inline bool small_capacities() {
  const char* on = std::getenv("ZPK_TEST_SMALL_CAPACITIES");
  return on != nullptr && std::strcmp(on, "1") == 0;
}

}  // namespace zpk::test_hooks
