/* A C99 program that uses the installed codec through zpk.h alone, as a build
 * tool written in C would. It goes through every refusal on hand-made buffers
 * and packs a generated buffer at every level, then packs each IN into OUT and
 * unpacks it again:
 *
 *   c_consumer VERSION [IN OUT]...
 *
 * VERSION is what zpk_version() must say. The caller compares each OUT with
 * the C++ interface's packing of IN. Exit status 0 when everything holds;
 * each fault prints one line to standard error. */
#include <zpk.h>

#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures = 0;

static void expect(int ok, const char *what) {
  if (!ok) {
    fprintf(stderr, "FAILED: %s\n", what);
    ++failures;
  }
}

static void expect_status(zpk_status got, zpk_status want, const char *what) {
  if (got != want) {
    fprintf(stderr, "FAILED: %s: %s (%d), expected %s (%d)\n", what, zpk_status_text(got), (int)got,
            zpk_status_text(want), (int)want);
    ++failures;
  }
}

static void *checked_malloc(size_t n) {
  void *p = malloc(n ? n : 1);
  if (!p) {
    fprintf(stderr, "out of memory (%lu bytes)\n", (unsigned long)n);
    exit(1);
  }
  return p;
}

/* A table full of stale values: the codec must not depend on what the caller
 * left in it. */
static uint32_t *stale_table(void) {
  uint32_t *table = checked_malloc(ZPK_TABLE_ENTRIES * sizeof *table);
  memset(table, 0xA5, ZPK_TABLE_ENTRIES * sizeof *table);
  return table;
}

static void check_texts_and_sizes(const char *version) {
  static const struct {
    zpk_status st;
    const char *text;
  } texts[] = {
      {ZPK_OK, "ok"},
      {ZPK_TOO_SMALL, "input too small"},
      {ZPK_TOO_LARGE, "input too large for the packed format"},
      {ZPK_UNKNOWN_METHOD, "unknown method"},
      {ZPK_NO_ROOM, "output buffer too small"},
      {ZPK_DAMAGED, "packed data is damaged"},
      {ZPK_BAD_LEVEL, "level outside 0 to 9"},
      {ZPK_NO_MEMORY, "out of memory"},
      {(zpk_status)99, "unknown status"},
  };
  size_t i;
  expect(strcmp(zpk_version(), version) == 0, "zpk_version() is the package's version");
  /* The values are ABI: a caller in another language spells them as numbers. */
  expect(ZPK_OK == 0 && ZPK_TOO_SMALL == 1 && ZPK_TOO_LARGE == 2 && ZPK_UNKNOWN_METHOD == 3 &&
             ZPK_NO_ROOM == 4 && ZPK_DAMAGED == 5 && ZPK_BAD_LEVEL == 6 && ZPK_NO_MEMORY == 7,
         "the statuses have their fixed values");
  expect(ZPK_MAX_LEVEL == 9, "ZPK_MAX_LEVEL == 9");
  for (i = 0; i < sizeof texts / sizeof texts[0]; ++i)
    expect(strcmp(zpk_status_text(texts[i].st), texts[i].text) == 0, texts[i].text);

  /* 8 bytes pack to at most 15; 1000 bytes get raw + raw/8 + 4. */
  expect(zpk_pack_capacity(8) == 15, "zpk_pack_capacity(8) == 15");
  expect(zpk_pack_capacity(1000) == 1129, "zpk_pack_capacity(1000) == 1129");
  expect(zpk_pack_capacity(UINT64_C(4294967295)) == UINT64_C(4831838210),
         "zpk_pack_capacity(2^32 - 1) in 64 bits");
  expect(zpk_unpack_capacity(0) == 65536, "zpk_unpack_capacity(0) == 65536");
  expect(zpk_unpack_capacity(UINT32_MAX) == UINT64_C(4295032831),
         "zpk_unpack_capacity(2^32 - 1) does not wrap");
}

/* Refusals of zpk_pack: nothing is written, *packed_size is 0. */
static void check_pack_refusals(void) {
  static const uint8_t plain[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
  static const struct {
    size_t raw;
    size_t cap;
    zpk_status want;
    const char *what;
  } cases[] = {
      {0, 64, ZPK_TOO_SMALL, "pack 0 bytes"},
      {7, 64, ZPK_TOO_SMALL, "pack 7 bytes"},
      {8, 14, ZPK_NO_ROOM, "pack 8 bytes into 14, one below the worst case"},
      {8, 0, ZPK_NO_ROOM, "pack 8 bytes into 0"},
  };
  uint32_t *table = stale_table();
  uint8_t out[64];
  uint8_t untouched[64];
  size_t i;
  size_t packed_size;
  memset(untouched, 0x5A, sizeof untouched);
  for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    memcpy(out, untouched, sizeof out);
    packed_size = 12345;
    expect_status(zpk_pack(plain, cases[i].raw, out, cases[i].cap, table, &packed_size),
                  cases[i].want, cases[i].what);
    expect(packed_size == 0, "a refused packing reports size 0");
    expect(memcmp(out, untouched, sizeof out) == 0, "a refused packing writes nothing");
  }
#if SIZE_MAX > UINT32_MAX
  /* The size is refused before a byte of the input is read. */
  packed_size = 12345;
  expect_status(zpk_pack(plain, (size_t)UINT32_MAX + 1, out, sizeof out, table, &packed_size),
                ZPK_TOO_LARGE, "pack 2^32 bytes");
  expect(packed_size == 0, "a refused packing reports size 0");
#endif
  /* The worst case of 8 bytes is exactly enough. */
  expect_status(zpk_pack(plain, 8, out, 15, table, &packed_size), ZPK_OK, "pack 8 bytes into 15");
  expect(packed_size >= 9 && packed_size <= 15, "8 bytes pack to 9..15 bytes");
  free(table);
}

/* What zpk_pack_level_progress reported: the calls, the last done, whether
 * done ever fell or passed total, and whether total was ever other than the
 * input's size. */
struct progress_seen {
  size_t calls;
  uint64_t last;
  uint64_t raw;
  int wrong;
};

static void note_progress(void *context, uint64_t done, uint64_t total) {
  struct progress_seen *s = (struct progress_seen *)context;
  if (done < s->last || done > total || total != s->raw) s->wrong = 1;
  s->last = done;
  ++s->calls;
}

/* zpk_pack_level: its refusals write nothing and report size 0, as those of
 * zpk_pack do; level 0 is zpk_pack byte for byte; every level's stream is no
 * larger than level 0's and unpacks to the input. */
static void check_pack_level(void) {
  static const int bad_levels[] = {-1, ZPK_MAX_LEVEL + 1, INT_MIN, INT_MAX};
  enum { raw = 4096 };
  uint8_t *plain = checked_malloc(raw);
  const size_t cap = (size_t)zpk_pack_capacity(raw);
  uint8_t *level0 = checked_malloc(cap);
  uint8_t *packed = checked_malloc(cap);
  uint8_t *untouched = checked_malloc(cap);
  uint8_t *back = checked_malloc((size_t)zpk_unpack_capacity(raw));
  uint32_t *table = stale_table();
  size_t level0_size = 0;
  size_t packed_size;
  uint32_t declared;
  size_t i;
  int level;
  uint32_t x = 12345;
  /* Short words from a few letters: runs of every length, where a search
   * has choices to make. */
  for (i = 0; i < raw; ++i) {
    x = x * 1103515245u + 12345u;
    plain[i] = (uint8_t)(x >> 28 < 12 ? 'a' + (x >> 30) : ' ');
  }
  memset(untouched, 0x5A, cap);
  for (i = 0; i < sizeof bad_levels / sizeof bad_levels[0]; ++i) {
    memcpy(packed, untouched, cap);
    packed_size = 12345;
    expect_status(zpk_pack_level(plain, raw, packed, cap, table, bad_levels[i], &packed_size),
                  ZPK_BAD_LEVEL, "a level outside 0..ZPK_MAX_LEVEL");
    expect(packed_size == 0 && memcmp(packed, untouched, cap) == 0,
           "a refused level reports size 0 and writes nothing");
  }
  expect_status(zpk_pack(plain, raw, level0, cap, table, &level0_size), ZPK_OK, "pack 4096 bytes");
  for (level = 0; level <= ZPK_MAX_LEVEL; ++level) {
    memcpy(packed, untouched, cap);
    packed_size = 12345;
    expect_status(zpk_pack_level(plain, 7, packed, cap, table, level, &packed_size), ZPK_TOO_SMALL,
                  "zpk_pack_level of 7 bytes");
    expect_status(zpk_pack_level(plain, 8, packed, 14, table, level, &packed_size), ZPK_NO_ROOM,
                  "zpk_pack_level of 8 bytes into 14");
    expect(packed_size == 0 && memcmp(packed, untouched, cap) == 0,
           "a refused zpk_pack_level reports size 0 and writes nothing");
    expect_status(zpk_pack_level(plain, raw, packed, cap, table, level, &packed_size), ZPK_OK,
                  "zpk_pack_level of 4096 bytes");
    if (level == 0)
      expect(packed_size == level0_size && memcmp(packed, level0, level0_size) == 0,
             "level 0 is zpk_pack byte for byte");
    /* With a progress report: the same bytes, done rising to the input's
     * size above level 0, no call at level 0. Without one (NULL), too. */
    {
      struct progress_seen seen = {0, 0, raw, 0};
      size_t reported_size = 0;
      uint8_t *reported = checked_malloc(cap);
      expect_status(zpk_pack_level_progress(plain, raw, reported, cap, table, level, &reported_size,
                                            note_progress, &seen),
                    ZPK_OK, "zpk_pack_level_progress of 4096 bytes");
      expect(reported_size == packed_size && memcmp(reported, packed, packed_size) == 0,
             "a progress report changes no byte");
      expect(!seen.wrong, "done rises, never past total, and total is the input's size");
      expect(level == 0 ? seen.calls == 0 : seen.calls > 0 && seen.last == raw,
             "the search reports up to the whole input; level 0 reports nothing");
      expect_status(zpk_pack_level_progress(plain, raw, reported, cap, table, level, &reported_size,
                                            NULL, NULL),
                    ZPK_OK, "zpk_pack_level_progress without a report");
      expect(reported_size == packed_size && memcmp(reported, packed, packed_size) == 0,
             "no report, the same bytes");
      free(reported);
    }
    expect(packed_size <= level0_size, "no level is larger than level 0");
    declared = 0;
    expect_status(zpk_unpack(packed, packed_size, back, (size_t)zpk_unpack_capacity(raw), table, &declared),
                  ZPK_OK, "unpack a searched stream");
    expect(declared == raw && memcmp(back, plain, raw) == 0, "a searched stream unpacks to the input");
  }
  free(table);
  free(back);
  free(untouched);
  free(packed);
  free(level0);
  free(plain);
}

/* Refusals of zpk_read_header and zpk_unpack on hand-made streams. */
static void check_unpack_refusals(void) {
  /* Method 0, declared size 0x01020304, three plain bytes, flag byte 0. */
  static const uint8_t header[9] = {0, 0x04, 0x03, 0x02, 0x01, 'x', 'y', 'z', 0};
  /* Declares 1000 bytes, but flag byte 0 calls for literals the stream does
   * not have. */
  static const uint8_t truncated[9] = {0, 0xE8, 0x03, 0, 0, 'x', 'y', 'z', 0};
  static const uint8_t plain[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
  uint32_t *table = stale_table();
  const size_t cap = (size_t)zpk_unpack_capacity(1000);
  uint8_t *out = checked_malloc(cap);
  uint8_t packed[15];
  uint8_t method1[9];
  size_t packed_size = 0;
  uint32_t declared;

  declared = 77;
  expect_status(zpk_read_header(header, 0, &declared), ZPK_TOO_SMALL, "header of 0 bytes");
  expect_status(zpk_read_header(header, 8, &declared), ZPK_TOO_SMALL, "header of 8 bytes");
  memcpy(method1, header, sizeof method1);
  method1[0] = 1;
  expect_status(zpk_read_header(method1, 9, &declared), ZPK_UNKNOWN_METHOD, "header of method 1");
  expect(declared == 77, "a refused header leaves *declared alone");
  expect_status(zpk_read_header(header, 9, &declared), ZPK_OK, "header of 9 bytes");
  expect(declared == 0x01020304u, "the declared size is little-endian");

  /* zpk_unpack checks the header itself. */
  declared = 77;
  expect_status(zpk_unpack(header, 8, out, cap, table, &declared), ZPK_TOO_SMALL, "unpack 8 bytes");
  expect(declared == 0, "a header refusal reports declared size 0");
  declared = 77;
  expect_status(zpk_unpack(method1, 9, out, cap, table, &declared), ZPK_UNKNOWN_METHOD,
                "unpack method 1");
  expect(declared == 0, "a header refusal reports declared size 0");
  expect_status(zpk_unpack(header, 9, out, cap, table, &declared), ZPK_NO_ROOM,
                "unpack 16 MiB into a small buffer");
  expect(declared == 0x01020304u, "no room still reports the declared size");
  expect_status(zpk_unpack(truncated, 9, out, cap, table, &declared), ZPK_DAMAGED,
                "unpack a truncated stream");
  expect(declared == 1000, "a damaged stream still reports the declared size");

  /* The boundary of the unpacker's room, on a stream that the packer made. */
  expect_status(zpk_pack(plain, 8, packed, sizeof packed, table, &packed_size), ZPK_OK, "pack 8 bytes");
  expect_status(zpk_unpack(packed, packed_size, out, (size_t)zpk_unpack_capacity(8) - 1, table, &declared),
                ZPK_NO_ROOM, "unpack 8 bytes into one below their capacity");
  memset(out, 0, cap);
  expect_status(zpk_unpack(packed, packed_size, out, (size_t)zpk_unpack_capacity(8), table, &declared),
                ZPK_OK, "unpack 8 bytes into their capacity");
  expect(declared == 8 && memcmp(out, plain, 8) == 0, "8 bytes come back");
  free(out);
  free(table);
}

static uint8_t *read_file(const char *name, size_t *size) {
  FILE *f = fopen(name, "rb");
  uint8_t *data;
  long n;
  if (!f || fseek(f, 0, SEEK_END) != 0 || (n = ftell(f)) < 0 || fseek(f, 0, SEEK_SET) != 0) {
    fprintf(stderr, "cannot read %s\n", name);
    exit(1);
  }
  data = checked_malloc((size_t)n);
  if (n > 0 && fread(data, (size_t)n, 1, f) != 1) {
    fprintf(stderr, "cannot read %s\n", name);
    exit(1);
  }
  fclose(f);
  *size = (size_t)n;
  return data;
}

static void write_file(const char *name, const uint8_t *data, size_t size) {
  FILE *f = fopen(name, "wb");
  if (!f || fwrite(data, size, 1, f) != 1 || fclose(f) != 0) {
    fprintf(stderr, "cannot write %s\n", name);
    exit(1);
  }
}

/* Packs a file, writes the packed bytes, and unpacks them again. */
static void round_trip(const char *in_name, const char *out_name) {
  size_t raw;
  uint8_t *plain = read_file(in_name, &raw);
  const uint64_t pack_cap = zpk_pack_capacity(raw);
  uint8_t *packed = checked_malloc((size_t)pack_cap);
  uint32_t *table = stale_table();
  size_t packed_size = 0;
  uint32_t declared = 0;
  uint8_t *back;
  zpk_status st = zpk_pack(plain, raw, packed, (size_t)pack_cap, table, &packed_size);
  expect_status(st, ZPK_OK, in_name);
  if (st != ZPK_OK) exit(1);
  write_file(out_name, packed, packed_size);

  expect_status(zpk_read_header(packed, packed_size, &declared), ZPK_OK, out_name);
  expect(declared == raw, "the declared size is the input's size");
  back = checked_malloc((size_t)zpk_unpack_capacity(declared));
  declared = 0;
  expect_status(zpk_unpack(packed, packed_size, back, (size_t)zpk_unpack_capacity(raw), table, &declared),
                ZPK_OK, out_name);
  expect(declared == raw && memcmp(back, plain, raw) == 0, "the unpacked bytes are the input");
  printf("%s: %lu => %lu bytes\n", in_name, (unsigned long)raw, (unsigned long)packed_size);
  free(back);
  free(table);
  free(packed);
  free(plain);
}

int main(int argc, char **argv) {
  int i;
  if (argc < 2 || argc % 2 != 0) {
    fprintf(stderr, "usage: c_consumer VERSION [IN OUT]...\n");
    return 2;
  }
  check_texts_and_sizes(argv[1]);
  check_pack_refusals();
  check_pack_level();
  check_unpack_refusals();
  for (i = 2; i + 1 < argc; i += 2) round_trip(argv[i], argv[i + 1]);
  if (failures) {
    fprintf(stderr, "%d check(s) failed\n", failures);
    return 1;
  }
  printf("zpk %s: C interface checks passed\n", zpk_version());
  return 0;
}
