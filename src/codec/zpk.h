/* zpk C interface: the method-0 codec for callers in C and for every language
 * that can call C (Python's ctypes, Rust, Go's cgo, ...). It is the stable ABI
 * of the shared library libzpkcodec.so.
 *
 * Each call forwards to the C++ codec of codec.h, so both give the same bytes.
 * Like it, the interface allocates nothing, keeps no state, prints nothing and
 * never throws: the caller supplies every buffer, the table included, and
 * calls from several threads never meet. Pointers must be valid for the sizes
 * given; nothing is read or written outside them.
 *
 *   uint64_t cap = zpk_pack_capacity(raw);          (allocate cap bytes: out)
 *   uint32_t *table = malloc(ZPK_TABLE_ENTRIES * sizeof *table);
 *   size_t packed;
 *   if (zpk_pack(in, raw, out, cap, table, &packed) != ZPK_OK) ...
 *
 *   uint32_t declared;
 *   if (zpk_read_header(packed_in, packed_size, &declared) == ZPK_OK) {
 *     (allocate zpk_unpack_capacity(declared) bytes: plain)
 *     if (zpk_unpack(packed_in, packed_size, plain, cap2, table, &declared) == ZPK_OK)
 *       ... the first declared bytes of plain are the data
 *   }
 */
#ifndef ZPK_H
#define ZPK_H

#include <stddef.h>
#include <stdint.h>

#include "export.h"

/* Nothing here throws; C++ callers see it in the type. */
#ifdef __cplusplus
#define ZPK_NOEXCEPT noexcept
extern "C" {
#else
#define ZPK_NOEXCEPT
#endif

/* The values are fixed: they are part of the ABI. */
typedef enum zpk_status { ZPK_OK = 0, ZPK_TOO_SMALL = 1, ZPK_TOO_LARGE = 2, ZPK_UNKNOWN_METHOD = 3,
                          ZPK_NO_ROOM = 4, ZPK_DAMAGED = 5, ZPK_BAD_LEVEL = 6,
                          ZPK_NO_MEMORY = 7 } zpk_status;
/*   ZPK_TOO_SMALL       packing: fewer than 8 bytes; unpacking: fewer than 9
 *   ZPK_TOO_LARGE       packing: more bytes than the 32-bit declared size holds
 *   ZPK_UNKNOWN_METHOD  unpacking: the method byte is not 0
 *   ZPK_NO_ROOM         cap is below the capacity the call needs
 *   ZPK_DAMAGED         unpacking: the stream would read past its end or write
 *                       past the output's slack
 *   ZPK_BAD_LEVEL       zpk_pack_level: a level outside 0..ZPK_MAX_LEVEL
 *   ZPK_NO_MEMORY       zpk_pack_level: its workspace could not be allocated */

#define ZPK_TABLE_ENTRIES 65536u   /* uint32_t entries of the caller's table */
#define ZPK_MAX_LEVEL 9            /* the highest level of zpk_pack_level */

/* The library's version, the release's: e.g. "0.09.1". */
ZPK_API const char *zpk_version(void) ZPK_NOEXCEPT;

/* A short English text for a status ("ok", "packed data is damaged", ...);
 * never NULL, also for values outside the enum. */
ZPK_API const char *zpk_status_text(zpk_status st) ZPK_NOEXCEPT;

/* Bytes of out that are always enough to pack raw bytes. The packer itself
 * refuses only a cap below its worst case for raw, which is at most this. */
ZPK_API uint64_t zpk_pack_capacity(uint64_t raw) ZPK_NOEXCEPT;

/* Bytes of out that unpacking a stream of this declared size needs: the
 * declared size plus 65,536 bytes of slack, which the unpacker uses as
 * scratch room. Computed in 64 bits, so no declared size wraps it. */
ZPK_API uint64_t zpk_unpack_capacity(uint32_t declared) ZPK_NOEXCEPT;

/* Packs raw bytes of in into out (cap bytes). table is workspace of
 * ZPK_TABLE_ENTRIES entries; its contents on entry do not matter. On ZPK_OK
 * *packed_size is the size of the packed stream at the start of out;
 * otherwise it is 0 and out is untouched. Refusals: ZPK_TOO_SMALL,
 * ZPK_TOO_LARGE, ZPK_NO_ROOM. */
ZPK_API zpk_status zpk_pack(const uint8_t *in, size_t raw, uint8_t *out, size_t cap, uint32_t *table,
                            size_t *packed_size) ZPK_NOEXCEPT;

/* zpk_pack with a search for a smaller stream. Level 0 is zpk_pack itself:
 * the same bytes, nothing allocated. Levels 1 (fastest) to ZPK_MAX_LEVEL
 * (smallest) search harder; every unpacker reads the result to the same
 * bytes, the stream is never larger than level 0's, and it depends only on
 * the input and the level. Above level 0 the call allocates its own
 * workspace, one block of the same size whatever the input's size (29.0 MiB
 * at levels 1 to 3, 49.6 to 49.7 MiB at levels 4 to 8, 51.6 MiB at level
 * 9), and frees it
 * before it returns.
 * Arguments and results as for zpk_pack; further refusals: ZPK_BAD_LEVEL,
 * ZPK_NO_MEMORY (out then holds nothing of use). */
ZPK_API zpk_status zpk_pack_level(const uint8_t *in, size_t raw, uint8_t *out, size_t cap,
                                  uint32_t *table, int level, size_t *packed_size) ZPK_NOEXCEPT;

/* How far zpk_pack_level_progress has come: called with the caller's
 * context, how far the search has come in bytes of the input (done, rising
 * at each call, at most total) and the input's size (total), from the
 * calling thread as the search goes, every few kilobytes of the input.
 * Not called at level 0. It can change nothing of the packed bytes. */
typedef void (*zpk_progress_fn)(void *context, uint64_t done, uint64_t total);

/* zpk_pack_level that reports its progress to progress (NULL: no report),
 * with context handed back unchanged; the same bytes and results as
 * zpk_pack_level. */
ZPK_API zpk_status zpk_pack_level_progress(const uint8_t *in, size_t raw, uint8_t *out, size_t cap,
                                           uint32_t *table, int level, size_t *packed_size,
                                           zpk_progress_fn progress, void *context) ZPK_NOEXCEPT;

/* Checks the length and the method byte of raw packed bytes and takes the
 * declared size into *declared (set on ZPK_OK only). Refusals: ZPK_TOO_SMALL,
 * ZPK_UNKNOWN_METHOD. */
ZPK_API zpk_status zpk_read_header(const uint8_t *in, size_t raw, uint32_t *declared) ZPK_NOEXCEPT;

/* Unpacks raw packed bytes of in into out (cap bytes, at least
 * zpk_unpack_capacity of the declared size). It checks the header itself, so
 * zpk_read_header is needed only to size out. table is workspace as for
 * zpk_pack. Once the header has been read (ZPK_OK, ZPK_NO_ROOM, ZPK_DAMAGED)
 * *declared is the declared size, else 0. On ZPK_OK the first *declared bytes
 * of out are the data. A damaged stream is refused, never followed outside
 * in or out; what out then holds means nothing. Refusals: ZPK_TOO_SMALL,
 * ZPK_UNKNOWN_METHOD, ZPK_NO_ROOM, ZPK_DAMAGED. */
ZPK_API zpk_status zpk_unpack(const uint8_t *in, size_t raw, uint8_t *out, size_t cap, uint32_t *table,
                              uint32_t *declared) ZPK_NOEXCEPT;

/* Unpacking in place with the loader's unpacker (share/zpk/loader/): the
 * margin that the stream of raw packed bytes of in needs, so that with it in
 * the last bytes of a buffer of declared size + *margin bytes,
 * zpk_load_in_place unpacks it there. With one byte less it refuses; it never
 * returns wrong bytes. The margin includes ZPK_LOAD_SLACK. For every stream
 * the packer makes, at every level, it is at most (raw + 110) / 17, rounded
 * down. table is workspace as for zpk_unpack; method 0's margin follows from
 * the stream alone, so the call does not touch it, and it may be NULL.
 * *margin is 0 unless ZPK_OK. Refusals, as zpk_unpack gives them for the same
 * stream: ZPK_TOO_SMALL, ZPK_UNKNOWN_METHOD, ZPK_DAMAGED. */
ZPK_API zpk_status zpk_inplace_margin(const uint8_t *in, size_t raw, uint32_t *table,
                                      size_t *margin) ZPK_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
