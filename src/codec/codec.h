// zpk codec: packs a buffer into the method-0 packed format and back.
//
// The codec owns no memory, keeps no globals, prints nothing and throws
// nothing. The caller supplies every buffer, the prediction table included, so
// two packings in one process, or in two threads, never meet.
//
// One-shot use:
//
//   std::vector<std::uint8_t> out(zpk::pack_capacity(in.size()));
//   std::vector<std::uint32_t> table(zpk::htable_entries);
//   zpk::pack_result r = zpk::pack(in.data(), in.size(), out.data(), out.size(), table.data());
//
//   std::uint32_t bufall;
//   if (zpk::read_header(packed, packed_size, bufall) == zpk::status::ok) {
//     std::vector<std::uint8_t> plain(zpk::unpack_capacity(bufall));
//     zpk::unpack_result u = zpk::unpack(packed, packed_size, plain.data(), plain.size(), table.data());
//     // on status::ok the first u.bufall bytes of plain are the data
//   }
#pragma once

#include <cstddef>
#include <cstdint>

#include "channel.h"
#include "export.h"
#include "format.h"
#include "version.h"

namespace zpk {

enum class [[nodiscard]] status {
  ok,
  too_small,       // packing: fewer than 8 bytes; unpacking: fewer than 9
  too_large,       // packing: more bytes than the 32-bit declared size can hold
  unknown_method,  // unpacking: the method byte is not 0
  no_room,         // the caller's output buffer is below the required capacity
  damaged,         // unpacking: the stream would read past its end or write past the slack
  bad_level,       // pack_level: a level outside 0..max_level
  no_memory,       // pack_level: the search's workspace could not be allocated
};

// Text for a status, for callers that report it.
ZPK_API const char* status_text(status s);

// The largest packed size the packer can produce from raw bytes (raw >= 8).
ZPK_API std::uint64_t worst_packed_size(std::uint64_t raw);

// The packed-buffer capacity the command allocates: raw + raw/8 + 4, raised to
// the worst case for the few small sizes where that is larger.
ZPK_API std::uint64_t pack_capacity(std::uint64_t raw);

// The plain-buffer capacity the unpacker needs: the declared size plus the
// slack. Computed in 64 bits so that a declared size near 2^32 cannot wrap.
inline constexpr std::uint64_t unpack_capacity(std::uint32_t bufall) {
  return std::uint64_t{bufall} + unpack_slack;
}

struct pack_result {
  status st;
  std::size_t packed_size;  // bytes of otb written, when st is ok
};

// Packs raw bytes of inb into otb (comp bytes, at least worst_packed_size(raw)).
// htable is workspace of htable_entries entries.
ZPK_API pack_result pack(const std::uint8_t* inb, std::size_t raw, std::uint8_t* otb,
                         std::size_t comp, std::uint32_t* htable);

// The searching packer. Level 0 is pack itself: the same bytes, and nothing
// allocated. Levels 1 (fastest) to max_level (smallest) search for a parse
// that costs fewer bits; every unpacker reads the result to the same bytes.
// The stream is never larger than level 0's (where the search finds nothing
// better it is level 0's, byte for byte) and depends only on the input and
// the level. Above level 0 the call allocates its own workspace, one block
// of the same size whatever the input's size (29.0 MiB at levels 1 to 3,
// 49.6 to 49.7 MiB at levels 4 to 8, 51.6 MiB at level 9; less only for
// inputs under a megabyte), and frees it before it returns; when that
// memory cannot be had it returns no_memory and otb holds nothing of use. The search works through
// the input in segments of a million tokens or so, and needs no other
// input-sized buffer than the caller's two. A level outside
// 0..max_level returns bad_level. Other refusals as for pack. The search
// takes far longer than pack, the more the higher the level.
inline constexpr int max_level = 9;
ZPK_API pack_result pack_level(const std::uint8_t* inb, std::size_t raw, std::uint8_t* otb,
                               std::size_t comp, std::uint32_t* htable, int level);

// How far a searching pack_level has come, for a caller that shows it: fn is
// called with context, how far the search has come in bytes of the input
// (done: a segment's sweeps count as equal shares of it) and the input's size
// (total). It is called from the search's own thread as its sweeps go, every
// few kilobytes of the input, so seldom that it costs nothing beside the
// trials, with done rising at each call and at most total, and total at the
// last; not at all at level 0 nor for an input the search leaves to pack. It sees nothing that it could change: the stream is
// the same with it and without it. It must not throw. A null fn is no report.
struct progress {
  void (*fn)(void* context, std::uint64_t done, std::uint64_t total) noexcept;
  void* context;
};
ZPK_API pack_result pack_level(const std::uint8_t* inb, std::size_t raw, std::uint8_t* otb,
                               std::size_t comp, std::uint32_t* htable, int level, progress report);

// Checks the length and the method byte of a packed buffer and takes its
// declared size.
ZPK_API status read_header(const std::uint8_t* inb, std::size_t raw, std::uint32_t& bufall);

struct unpack_result {
  status st;
  std::uint32_t bufall;  // the declared size: bytes of plain data in otb when st is ok
  std::size_t consumed;  // packed bytes the decoder took; raw for a stream the packer made
  std::size_t produced;  // positions the decoder wrote: bufall, or bufall + 1 with a tail byte
};

// Unpacks raw bytes of inb into otb (comp bytes, at least
// unpack_capacity(declared size)). htable is workspace of htable_entries
// entries. A damaged stream is reported, never followed outside the buffers.
ZPK_API unpack_result unpack(const std::uint8_t* inb, std::size_t raw, std::uint8_t* otb,
                             std::size_t comp, std::uint32_t* htable);

// Unpacking in place with the loader's unpacker (src/loader/zpk_load.h,
// installed under share/zpk/loader/): the stream in the last bytes of a
// buffer of bufall + margin bytes unpacks there; one byte fewer and the
// loader refuses it (before a store would overtake a packed byte not yet
// read) or, where the margin is that of the stream's own size or of the
// declared size, by its sizes alone. The margin includes the loader's
// ZPK_LOAD_SLACK (0). For every stream the packer makes, at any level, it is
// at most inplace_margin_bound(raw). Refusals as for unpack, but no_room: the
// call needs no output.
struct margin_result {
  status st;
  std::uint32_t bufall;  // the declared size, once the header has been read
  std::size_t margin;    // when st is ok
};
ZPK_API margin_result inplace_margin(const std::uint8_t* inb, std::size_t raw);

// The bound on the margin of a stream of raw packed bytes that the packer
// made: floor((raw + 110) / 17) (doc/loader.md proves it). A loader that
// cannot run the library leaves this much room.
inline constexpr std::uint64_t inplace_margin_bound(std::uint64_t raw) { return (raw + 110) / 17; }

// ---------------------------------------------------------------------------
// The two phases, for callers that report progress between them. The records
// keep the state of one packing or unpacking; fill the inputs, call *_init,
// then *_run, once each.

// Encoder state. Positions in inb are pointers; htable holds offsets from inb.
//   inb, raw   the input; position raw is the tail byte, never read from memory
//   otb        the packed stream, at least worst_packed_size(raw) bytes
//   htable     for each context, the position most recently entered for it,
//              numbered as table_slot does (format.h); no one outside the
//              packer reads it
//   rp         the position being coded;  endrp = inb + raw
//   w          the writing side of the flag-bit channel
//   cq, mp, literal, matlen
//              the context looked up, the predicted position, the
//              mispredicted byte and the run extra of one token: encoder_run
//              keeps them in registers and does not store them here
struct encoder {
  const std::uint8_t* inb;
  std::uint32_t raw;
  std::uint8_t* otb;
  std::uint32_t* htable;
  std::uint32_t cq;
  const std::uint8_t* rp;
  const std::uint8_t* endrp;
  const std::uint8_t* mp;
  std::uint8_t literal;
  std::uint32_t matlen;
  flag_writer w;
};

// Requires inb, raw (>= 8), otb and htable. Fills the table, writes the header
// and reserves the first flag slot.
ZPK_API void encoder_init(encoder& e);
// Codes every position and makes the final flag store; the packed size is then
// e.w.cp - e.otb.
ZPK_API void encoder_run(encoder& e);

// Decoder state. Positions in otb are pointers; htable holds offsets from otb,
// for each context the position most recently entered for it, numbered as
// table_slot does (format.h); no one outside the unpacker reads it.
//   inb, raw   the packed stream, already accepted by read_header
//   otb        the output, otb_end = otb + bufall + slack
//   bufall     the declared size; endrp = otb + bufall
//   rp         the first position not yet produced
//   mp         the source of the current run, always below rp
//   r          the reading side of the flag-bit channel
struct decoder {
  const std::uint8_t* inb;
  std::size_t raw;
  std::uint8_t* otb;
  std::uint32_t bufall;
  std::uint32_t* htable;
  std::uint32_t cq;
  std::uint8_t* rp;
  std::uint8_t* endrp;
  std::uint8_t* otb_end;
  const std::uint8_t* mp;
  std::uint64_t matlen;
  flag_reader r;
};

// Requires inb and raw accepted by read_header, bufall its declared size, otb
// with unpack_capacity(bufall) bytes and htable. Fills the table, copies the
// three plain bytes and loads flag byte 0.
ZPK_API void decoder_init(decoder& d);
// Decodes until the declared size is reached: ok, or damaged when the stream
// would take the decoder outside inb or otb.
ZPK_API status decoder_run(decoder& d);

// ---------------------------------------------------------------------------
// Plain byte-at-a-time forms of both sides, every read and store checked and
// no fast path. They define what the fast forms must produce; tests and
// fuzzers compare the two.
ZPK_API pack_result reference_pack(const std::uint8_t* inb, std::size_t raw, std::uint8_t* otb,
                                   std::size_t comp, std::uint32_t* htable);
ZPK_API unpack_result reference_unpack(const std::uint8_t* inb, std::size_t raw,
                                       std::uint8_t* otb, std::size_t comp,
                                       std::uint32_t* htable);

}  // namespace zpk
