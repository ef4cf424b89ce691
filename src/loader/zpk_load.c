/* zpk_load: method 0 unpacked with nothing but the two buffers and a table.
 *
 * The stream is read by one forward pointer: a flag byte is loaded the moment
 * the last bit of the one before it is taken, plain bytes (literals and a
 * length code's extension bytes) are taken where they lie. Each token is read
 * whole before any of its bytes is stored, so that unpacking in place needs
 * only one test per token: the token's end against the first byte not yet
 * read. The library's zpk_inplace_margin follows the same rule.
 *
 * The library accepts a last run that reaches up to 65,536 bytes past the
 * declared size (its slack), and refuses one that reaches further. The loader
 * makes the same decision, but stores nothing at or past the declared size. */
#include "zpk_load.h"

/* The library's room past the declared size: a run may end in it. */
#define LIBRARY_SLACK 65536u

/* Return values, those of zpk.h's zpk_status. */
#define TOO_SMALL 1
#define UNKNOWN_METHOD 3
#define NO_ROOM 4
#define DAMAGED 5

#if ZPK_LOAD_TABLE_BITS == 32
static size_t entry_at(const void *table, unsigned ctx) { return ((const uint32_t *)table)[ctx]; }
static void enter(void *table, unsigned ctx, size_t pos) { ((uint32_t *)table)[ctx] = (uint32_t)pos; }
#else
/* Packed entries: entry ctx holds bits ctx * BITS to ctx * BITS + BITS - 1 of
 * the table, least significant first; each lies within three bytes. */
#define ENTRY_MASK ((1ul << ZPK_LOAD_TABLE_BITS) - 1u)
static uint32_t three_bytes(const uint8_t *p) { return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16; }
static size_t entry_at(const void *table, unsigned ctx) {
  unsigned long bit = (unsigned long)ctx * ZPK_LOAD_TABLE_BITS;
  return (three_bytes((const uint8_t *)table + (bit >> 3)) >> (bit & 7)) & ENTRY_MASK;
}
static void enter(void *table, unsigned ctx, size_t pos) {
  unsigned long bit = (unsigned long)ctx * ZPK_LOAD_TABLE_BITS;
  uint8_t *p = (uint8_t *)table + (bit >> 3);
  uint32_t w = (three_bytes(p) & ~(uint32_t)(ENTRY_MASK << (bit & 7))) | (uint32_t)pos << (bit & 7);
  p[0] = (uint8_t)w;
  p[1] = (uint8_t)(w >> 8);
  p[2] = (uint8_t)(w >> 16);
}
#endif

/* Takes the next flag bit into bit, from flags: the current flag byte with a
 * 1 above its untaken bits, so that one register holds both. When the bit was
 * the last of its flag byte the next one is loaded at once, before any plain
 * byte; when the stream has none left, the stream is damaged. */
#define TAKE_BIT(bit)                          \
  do {                                         \
    (bit) = flags & 1u;                        \
    flags >>= 1;                               \
    if (flags == 1u) {                         \
      if (cp == end) return DAMAGED;           \
      flags = 0x100u | *cp++;                  \
    }                                          \
  } while (0)

/* The context of position p (p >= 2): the two bytes before it. */
static unsigned context(const uint8_t *out, size_t p) { return (unsigned)out[p - 2] << 8 | out[p - 1]; }

/* Unpacking in place is zpk_load with the stream at the end of out: two
 * buffers end at one address only when they are one. */
int zpk_load(const uint8_t *packed, size_t packed_size, uint8_t *out, size_t out_capacity, void *table,
             size_t *declared) {
  const uint8_t *cp = packed, *end, *src;
  size_t d, rp, e, wend, n, k, i, run;
  unsigned flags, bit;
  int in_place;

  *declared = 0;
  if (packed_size < 9) return TOO_SMALL;
  end = packed + packed_size;
  /* In place the stream ends where out does; out_capacity is then at least
     packed_size, so out is a buffer, never a null pointer. */
  in_place = out_capacity >= packed_size && end == out + out_capacity;
  if (cp[0] != 0) return UNKNOWN_METHOD;
  d = cp[1] | (size_t)cp[2] << 8 | (size_t)cp[3] << 16 | (size_t)((uint32_t)cp[4] << 24);
  *declared = d;
  /* With d within out, d + LIBRARY_SLACK + 255 cannot wrap: out and the
     table (at least 160 KiB) share one address space. */
  if (d > out_capacity) return NO_ROOM;
#if ZPK_LOAD_TABLE_BITS != 32
  if (d > ENTRY_MASK + 1) return NO_ROOM; /* positions below d are entered */
#endif
  /* Every context starts at position 0. Volatile: a loop of zero stores is
     what compilers turn into a call of memset, which a loader may not have. */
  for (k = 0; k < ZPK_LOAD_TABLE_BYTES / 4; k++) ((volatile uint32_t *)table)[k] = 0;
  /* Positions 0 to 2 travel in the header; those at or past d are not data.
     In place they can only land on the header's first bytes, read already. */
  for (rp = 0; rp < 3 && rp < d; rp++) out[rp] = cp[5 + rp];
  flags = 0x100u | cp[8];
  cp += 9;
  rp = 3;

  while (rp < d) {
    TAKE_BIT(bit);
    k = 2; /* literals: 2 for a pair token, 1 before a run, 0 for a match */
    run = 0; /* bytes of the token's predicted run, its first included */
    if (bit) {
      TAKE_BIT(bit);
      k = 1 - bit;
    }
    if ((size_t)(end - cp) < k) return DAMAGED;
    src = cp;
    cp += k;
    if (k != 2) {
      /* The length code: fields of 1, 2 and 3 bits, the first bit the most
         significant; a field of all ones adds its value and moves on to the
         next, and after three of them the extension bytes follow. */
      unsigned width, field, j;
      n = 0;
      for (width = 1; width <= 3; width++) {
        field = 0;
        for (j = 0; j < width; j++) {
          TAKE_BIT(bit);
          field = field << 1 | bit;
        }
        n += field;
        if (field != (1u << width) - 1) break;
      }
      if (width > 3) {
        /* n is 11. The library refuses a run that would end past its slack,
           d + LIBRARY_SLACK; the sum is tested before each addition, so it
           never wraps. The run's first byte is at rp + k. */
        size_t room = d + LIBRARY_SLACK - (rp + k + 1);
        unsigned b;
        do {
          if (cp == end) return DAMAGED;
          b = *cp++;
          if (b > room - n) return DAMAGED;
          n += b;
        } while (b == 255);
      }
      run = n + 1;
    }

    /* The token is read; its bytes go to rp .. e, but none at or past d, and
       in place none at or past the first byte not yet read. src is its
       first literal. */
    e = rp + k + run;
    wend = e < d ? e : d;
    if (in_place && wend > (size_t)(cp - out)) return NO_ROOM;

    /* The first k bytes come from the literals, each position entered under
       its context; the run's first byte reads its source from the table
       before it enters its own position, the further ones follow it. */
    for (i = 0; rp < wend; i++) {
      if (i <= k) {
        unsigned ctx = context(out, rp);
        if (i == k) src = out + entry_at(table, ctx);
        enter(table, ctx, rp);
      }
      out[rp++] = *src++;
    }
  }
  return 0;
}

int zpk_load_in_place(uint8_t *buf, size_t buf_size, size_t packed_size, void *table, size_t *declared) {
  if (packed_size > buf_size) {
    *declared = 0;
    return NO_ROOM;
  }
  return zpk_load(buf + (buf_size - packed_size), packed_size, buf, buf_size, table, declared);
}
