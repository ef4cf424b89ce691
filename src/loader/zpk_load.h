/* zpk_load: the unpacker for a boot loader, a second stage, a firmware
 * payload or a kernel's own start-up code: plain C99, no C library, no
 * allocation, no globals, no recursion, about 700 bytes of code.
 *
 * It unpacks method 0 (the bytes `zpk e` writes) to exactly the bytes that
 * the library's zpk_unpack gives, and accepts exactly the streams that it
 * accepts. Every read is checked against the end of the packed data and
 * every write against the end of the output (unpacking in place: against the
 * first packed byte not yet read), so a damaged stream is refused without a
 * byte read or written outside.
 *
 * Copy zpk_load.c and this header into the loader's sources. See
 * doc/loader.md for the memory layout of unpacking in place and an example.
 *
 * Build switch ZPK_LOAD_TABLE_BITS (define it the same for every file that
 * includes this header):
 *   32  the default: 256 KiB of table, any declared size
 *   24  192 KiB, declared sizes up to 16,777,215 bytes
 *   20  160 KiB, declared sizes up to 1,048,575 bytes
 * A larger declared size is refused as not fitting (return value 4). */
#ifndef ZPK_LOAD_H
#define ZPK_LOAD_H

#include <stddef.h>
#include <stdint.h>

#ifndef ZPK_LOAD_TABLE_BITS
#define ZPK_LOAD_TABLE_BITS 32
#endif
#if ZPK_LOAD_TABLE_BITS != 32 && ZPK_LOAD_TABLE_BITS != 24 && ZPK_LOAD_TABLE_BITS != 20
#error "ZPK_LOAD_TABLE_BITS must be 32, 24 or 20"
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Bytes of the caller's table workspace (262144 with 32-bit entries), one
 * entry for each of the 65,536 two-byte contexts, aligned for uint32_t in
 * every build. Its contents on entry do not matter. */
#define ZPK_LOAD_TABLE_BYTES (8192u * ZPK_LOAD_TABLE_BITS)

/* Bytes past the declared size that the last token may store: none. What a
 * last token produces beyond the declared size is never part of the data, so
 * the unpacker does not store it, and out[declared..) is left untouched. */
#define ZPK_LOAD_SLACK 0

/* Unpacks packed[0..packed_size) into out[0..*declared); out_capacity >= declared + ZPK_LOAD_SLACK.
   0 on success; non-zero when the stream is damaged, of another method or does not fit. */
int zpk_load(const uint8_t *packed, size_t packed_size, uint8_t *out, size_t out_capacity,
             void *table, size_t *declared);

/* The stream lies in the last packed_size bytes of buf; unpacks it to buf[0..*declared). */
int zpk_load_in_place(uint8_t *buf, size_t buf_size, size_t packed_size, void *table, size_t *declared);

/* The non-zero values are those of zpk.h's zpk_status for the same refusal:
 *   1  fewer than 9 packed bytes         3  a method byte other than 0
 *   4  does not fit: the declared size is above out_capacity (in place:
 *      buf_size), above what the table can address, or a write would
 *      overtake a packed byte not yet read; buf_size below packed_size
 *   5  damaged: the stream ends before the declared size is reached, or a
 *      run reaches past what the library's slack would hold
 * *declared is the declared size once the header has been read (also on 4
 * and 5), else 0. Unpacking in place needs buf_size >= declared + margin,
 * where the library's zpk_inplace_margin gives the margin of a stream and
 * doc/loader.md its bound, floor((packed_size + 110) / 17). */

#ifdef __cplusplus
}
#endif

#endif
