// zpk32: the zpk command, one command per process.
//
// main prints the banner, checks the command line and hands the two file
// names to compress_file or decompress_file. Each handler owns every resource
// of its run in one record (`run`): the streams inFl and outFl, the buffers
// inb and otb and the prediction table htable. They are acquired in a fixed
// order that scripts can rely on; every failure closes the streams (input first),
// frees the buffers, prints exactly one error line and returns 1.
//
// Deliberate safeguards beyond the historical behaviour (see
// doc/command-notes.md):
//   - the file names are the arguments themselves, of any length, never
//     copied into 260-character arrays and never cut;
//   - the same file as input and output is refused before the output is
//     created, which would empty it;
//   - a directory as input is refused like a file that cannot be opened; a
//     length that cannot be measured
//     ends with the read-error line before any allocation;
//   - an input of 4 GiB or more is refused before any allocation when packing;
//   - every write is flushed at once, and a failed flush is a failed write;
//   - comp is a 64-bit capacity, so a declared size near 2^32 is accommodated;
//   - a damaged packed stream reported by the decoder is a failure.
//
// Everything goes to standard output; nothing to standard error.

#include <sys/mman.h>
#include <sys/stat.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>

#include "codec.h"
#include "report.h"

namespace {

// The messages of the error line.
constexpr const char msg_syntax[] = "Incorrect command syntax!";
constexpr const char msg_letter[] = "Incorrect command letter!";
constexpr const char msg_open_input[] = "Could not open input file!";
constexpr const char msg_open_output[] = "Could not open output file!";
constexpr const char msg_same_file[] = "Input and output are the same file!";
constexpr const char msg_too_large[] = "Input file too large for the packed format!";
constexpr const char msg_memory[] = "Memory allocation error!";
constexpr const char msg_pack_read[] = "File reading error, or file too small!";
constexpr const char msg_pack_write[] = "File writing error!";
constexpr const char msg_unpack_small[] = "Input file too\nsmall!";
constexpr const char msg_unpack_read[] = "File reading error!";
constexpr const char msg_unknown_method[] = "Unknown method!";
constexpr const char msg_damaged[] = "Packed data is damaged!";
constexpr const char msg_unpack_write[] = "Error flushing decompressed data!";

// The size of the prediction table.
constexpr std::uint64_t table_bytes = zpk::htable_entries * sizeof(std::uint32_t);

// Inputs above this size draw a warning that the target system cannot take
// them; it changes nothing else.
constexpr std::uint64_t korvanix_limit = 1000000;

// The packed format's declared size is 32 bits: a larger input cannot be
// described, so the compress command refuses it.
constexpr std::uint64_t largest_packable = UINT32_MAX;

// One anonymous mapping holding buffers of the run.
struct mapping {
  std::uint8_t* base = nullptr;
  std::size_t size = 0;
};

// Everything one command holds. A process
// performs one command, so one record lives for the whole run.
//   iname, oname  the second and third arguments themselves, any length
//   inFl, outFl   the two streams; null when not (or no longer) open
//   raw           size of the input file (plain when packing, packed when
//                 unpacking), once it has been measured and accepted
//   inb, otb      the input and output buffers; null when not allocated
//   htable        the prediction table, zpk::htable_entries positions
//   comp          capacity of otb in bytes, 64 bits wide
//   bufall        the declared size of a packed file
//   maps          every mapping made for the buffers, at most one per buffer
//   spare         the untouched rest of the last mapping, where the next
//                 buffer is carved (see allocate)
struct run {
  const char* iname = nullptr;
  const char* oname = nullptr;
  std::FILE* inFl = nullptr;
  std::FILE* outFl = nullptr;
  std::uint64_t raw = 0;
  std::uint8_t* inb = nullptr;
  std::uint8_t* otb = nullptr;
  std::uint32_t* htable = nullptr;
  std::uint64_t comp = 0;
  std::uint32_t bufall = 0;
  mapping maps[3];
  std::size_t map_count = 0;
  std::uint8_t* spare = nullptr;
  std::size_t spare_size = 0;
};

void error_line(const char* message) { std::printf("\nERROR: %s\n\n", message); }

void close_streams(run& r) {
  // The results of closing are not examined: every write was flushed and
  // checked already.
  if (r.inFl != nullptr) std::fclose(r.inFl);
  r.inFl = nullptr;
  if (r.outFl != nullptr) std::fclose(r.outFl);
  r.outFl = nullptr;
}

#ifdef ZPK_HEAP_BUFFERS
void free_buffers(run& r) {
  std::free(r.inb);
  r.inb = nullptr;
  std::free(r.otb);
  r.otb = nullptr;
  std::free(r.htable);
  r.htable = nullptr;
}
#else
void free_buffers(run& r) {
  for (std::size_t i = 0; i < r.map_count; ++i) munmap(r.maps[i].base, r.maps[i].size);
  r.map_count = 0;
  r.spare = nullptr;
  r.spare_size = 0;
  r.inb = nullptr;
  r.otb = nullptr;
  r.htable = nullptr;
}
#endif

// Every failure: streams first (input, then output), then the buffers (inb,
// otb, htable), then the one error line.
int fail(run& r, const char* message) {
  close_streams(r);
  free_buffers(r);
  error_line(message);
  return 1;
}

#ifdef ZPK_HEAP_BUFFERS
// A sanitizer build takes the buffers from the heap, where its allocator
// watches their bounds and the tests can limit it.
// A heap block of n bytes, or null when it cannot be had; a size that does
// not fit the address space cannot be had either.
void* allocate(run&, std::uint64_t n) {
  if (n == 0 || n > SIZE_MAX) return nullptr;
  return std::malloc(static_cast<std::size_t>(n));
}

void reserve(run&, std::initializer_list<std::uint64_t>) {}
#else
// A small run spends more time taking page faults than coding: on the
// machines measured every first touch of a 4 KiB page costs a few
// microseconds, and one 2 MiB page costs about as much as 60 small ones. So
// the buffers are carved out of as few anonymous mappings as possible, each
// starting on a 2 MiB boundary and marked for huge pages; a small run's
// buffers all share one 2 MiB mapping and so come in with one fault.

constexpr std::size_t huge_page = std::size_t{2} << 20;
constexpr std::size_t small_page = 4096;
// Each buffer starts on a cache line.
constexpr std::size_t buffer_alignment = 64;

constexpr std::size_t round_up(std::size_t n, std::size_t unit) { return (n + unit - 1) / unit * unit; }

// Maps `size` bytes starting on a 2 MiB boundary: maps a huge page more and
// gives back the ends. When the address space cannot spare that much, maps
// exactly `exact` bytes anywhere instead, so that a buffer is refused only
// when its own size cannot be had.
std::uint8_t* map_aligned(std::size_t size, std::size_t exact, std::size_t& mapped) {
  constexpr int prot = PROT_READ | PROT_WRITE;
  constexpr int flags = MAP_PRIVATE | MAP_ANONYMOUS;
  void* p = size <= SIZE_MAX - huge_page ? mmap(nullptr, size + huge_page, prot, flags, -1, 0) : MAP_FAILED;
  if (p != MAP_FAILED) {
    const auto start = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t aligned = round_up(start, huge_page);
    if (aligned > start) munmap(p, aligned - start);
    munmap(reinterpret_cast<void*>(aligned + size), start + huge_page - aligned);
    mapped = size;
    return reinterpret_cast<std::uint8_t*>(aligned);
  }
  p = mmap(nullptr, exact, prot, flags, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  mapped = exact;
  return static_cast<std::uint8_t*>(p);
}

// A new mapping for a buffer of `want` bytes and whatever later buffers fit
// beside it: at least one huge page, else exactly the pages needed, so that
// only whole 2 MiB stretches become huge pages and a large buffer holds no
// more memory than it touches.
bool map_block(run& r, std::size_t want) {
  if (r.map_count == std::size(r.maps)) return false;
  const std::size_t exact = round_up(want, small_page);
  const std::size_t size = exact < huge_page ? huge_page : exact;
  std::size_t mapped = 0;
  std::uint8_t* base = map_aligned(size, exact, mapped);
  if (base == nullptr) return false;
  // Without huge pages the mapping still works with small ones.
  madvise(base, mapped, MADV_HUGEPAGE);
  r.maps[r.map_count++] = {base, mapped};
  r.spare = base;
  r.spare_size = mapped;
  return true;
}

// A zeroed block of n bytes, carved from the last mapping when it has room,
// else from a new one; null when it cannot be had, and a size that does not
// fit the address space cannot be had either.
void* allocate(run& r, std::uint64_t n) {
  if (n == 0 || n > SIZE_MAX - huge_page) return nullptr;
  const std::size_t want = round_up(static_cast<std::size_t>(n), buffer_alignment);
  if (want > r.spare_size && !map_block(r, want)) return nullptr;
  std::uint8_t* p = r.spare;
  r.spare += want;
  r.spare_size -= want;
  return p;
}

// Maps one block for the buffers of these sizes, to be allocated next, so
// that they lie side by side rather than each in a mapping of its own. When
// it cannot be had nothing changes: each buffer is then mapped, or refused,
// on its own.
void reserve(run& r, std::initializer_list<std::uint64_t> sizes) {
  std::size_t want = 0;
  for (const std::uint64_t n : sizes) {
    if (n > SIZE_MAX / 4) return;
    want += round_up(static_cast<std::size_t>(n), buffer_alignment);
  }
  if (want > r.spare_size) map_block(r, want);
}
#endif

// The single read of a whole file: successful only when the one block of n
// bytes was delivered completely.
bool read_block(std::FILE* f, void* p, std::uint64_t n) {
  return n != 0 && std::fread(p, static_cast<std::size_t>(n), 1, f) == 1;
}

// The single write: successful only when the one block of n bytes was
// accepted and has then left the stream's buffer. A full disk often shows
// only at the flush.
bool write_block(std::FILE* f, const void* p, std::uint64_t n) {
  return n != 0 && std::fwrite(p, static_cast<std::size_t>(n), 1, f) == 1 && std::fflush(f) == 0;
}

}  // namespace

void banner() {
  std::printf("\nZPK %s C-Port for UNIX\n", zpk::version);
  std::printf("Order-2 context packer: one file per run, see zpk(1)\n");
  std::printf("\n");
}

void usage() {
  std::printf(
      " Usage: ZPK command <input> <output>\n"
      "\n"
      " Commands are:\n"
      "\n"
      "  e - compress <input> to <output>\n"
      "  d - decompress <input> to <output>\n"
      "\n"
      " Examples: ZPK e kernel.kvx kernel.zpk\n"
      "           ZPK d quorvel.zpk quorvel.asm\n"
      "\n");
}

// The length of an open stream, its position left where it was; negative when
// the stream cannot be measured (a pipe, for one). The results of the two
// seeks are not examined.
long filelen(std::FILE* f) {
  const long here = std::ftell(f);
  std::fseek(f, 0, SEEK_END);
  const long length = std::ftell(f);
  std::fseek(f, here, SEEK_SET);
  return length;
}

namespace {

// The opening steps both commands share: names, heading, both streams, the
// input's size and the size warning. True when both streams are
// open and the measured length is in `length` (negative when it could not be
// measured; the caller decides); false after the error line.
bool open_files(run& r, const char* input, const char* output, const char* heading, long& length) {
  // The names are the arguments themselves, whatever their length.
  r.iname = input;
  r.oname = output;
  std::printf("Input file name  : %s\nOutput file name : %s\n\n", r.iname, r.oname);
  std::printf("%s", heading);
  std::printf("Opening files...");
  // A directory opens for reading on some systems but has no content to
  // read: it is refused here like any input that cannot be opened.
  r.inFl = std::fopen(r.iname, "rb");
  struct stat in {};
  if (r.inFl == nullptr || fstat(fileno(r.inFl), &in) != 0 || S_ISDIR(in.st_mode)) {
    fail(r, msg_open_input);
    return false;
  }
  // Before creating the output empties it: the same file (same device and inode, so
  // links and other spellings of one path are caught) would lose the input.
  struct stat out {};
  if (stat(r.oname, &out) == 0 && out.st_dev == in.st_dev && out.st_ino == in.st_ino) {
    fail(r, msg_same_file);
    return false;
  }
  r.outFl = std::fopen(r.oname, "wb");
  if (r.outFl == nullptr) {
    fail(r, msg_open_output);
    return false;
  }
  length = filelen(r.inFl);
  std::printf("\nInput file size: %ld", length);
  if (length > 0 && static_cast<std::uint64_t>(length) > korvanix_limit)
    std::printf("\nWARNING! Input file too large for Korvanix\nZPK!");
  return true;
}

}  // namespace

// The command letter E: packs the input file into the output file.
int compress_file(const char* input, const char* output) {
  run r;
  long length = 0;
  if (!open_files(r, input, output, "COMPRESSING:\n", length)) return 1;
  if (length < 0) return fail(r, msg_pack_read);
  if (static_cast<std::uint64_t>(length) > largest_packable) return fail(r, msg_too_large);
  r.raw = static_cast<std::uint64_t>(length);
  // inb holds the input and the tail byte.
  r.comp = zpk::pack_capacity(r.raw);
  std::printf("\nMemory allocation...");
  r.inb = static_cast<std::uint8_t*>(allocate(r, r.raw + 1));
  if (r.inb == nullptr) return fail(r, msg_memory);
  r.otb = static_cast<std::uint8_t*>(allocate(r, r.comp));
  if (r.otb == nullptr) return fail(r, msg_memory);
  r.htable = static_cast<std::uint32_t*>(allocate(r, table_bytes));
  if (r.htable == nullptr) return fail(r, msg_memory);
  std::printf("\nReading input file into memory...");
  if (!read_block(r.inFl, r.inb, r.raw) || r.raw < zpk::min_plain_size) return fail(r, msg_pack_read);
  r.inb[r.raw] = zpk::tail_byte;
  zpk::encoder e{};
  e.inb = r.inb;
  e.raw = static_cast<std::uint32_t>(r.raw);
  e.otb = r.otb;
  e.htable = r.htable;
  std::printf("\nInitializing algorithm...");
  zpk::encoder_init(e);
  std::printf("\nCompressing input file...");
  zpk::encoder_run(e);
  const auto packed = static_cast<std::uint64_t>(e.w.cp - e.otb);
  std::printf("\nFlushing compressed data ...");
  if (!write_block(r.outFl, r.otb, packed)) return fail(r, msg_pack_write);
  const std::uint64_t percent = zpk::cli::percent_of(packed, r.raw);
  std::printf("\nFreeing memory...");
  std::printf("\nDone: %" PRIu64 " => %" PRIu64 " (%.4f bpb, %" PRIu64 "%%, estimation: ", r.raw,
              packed, zpk::cli::bits_per_byte(packed, r.raw), percent);
  std::printf("%s", zpk::cli::rating_text(percent));
  free_buffers(r);
  close_streams(r);
  std::printf("\n");
  return 0;
}

// The command letter D: unpacks the input file into the output file.
int decompress_file(const char* input, const char* output) {
  run r;
  long length = 0;
  if (!open_files(r, input, output, "DECOMPRESSING:\n", length)) return 1;
  if (length < 0) return fail(r, msg_unpack_read);
  r.raw = static_cast<std::uint64_t>(length);
  if (r.raw < zpk::min_packed_size) return fail(r, msg_unpack_small);
  std::printf("\nReading input file into buffer ...");
  // The table joins the packed data, so that it does not take a mapping of
  // its own.
  reserve(r, {r.raw, table_bytes});
  r.inb = static_cast<std::uint8_t*>(allocate(r, r.raw));
  if (r.inb == nullptr) return fail(r, msg_memory);
  if (!read_block(r.inFl, r.inb, r.raw)) return fail(r, msg_unpack_read);
  std::printf("\nAnalysis...");
  r.htable = static_cast<std::uint32_t*>(allocate(r, table_bytes));
  if (r.htable == nullptr) return fail(r, msg_memory);
  if (r.inb[0] != zpk::method_byte) return fail(r, msg_unknown_method);
  const std::uint8_t* size = r.inb + zpk::size_offset;
  r.bufall = std::uint32_t{size[0]} | std::uint32_t{size[1]} << 8 | std::uint32_t{size[2]} << 16 |
             std::uint32_t{size[3]} << 24;
  r.comp = zpk::unpack_capacity(r.bufall);
  std::printf("\nOriginal file size: %" PRIu32 "\nInitializing algorithm...", r.bufall);
  r.otb = static_cast<std::uint8_t*>(allocate(r, r.comp));
  if (r.otb == nullptr) return fail(r, msg_memory);
  zpk::decoder d{};
  d.inb = r.inb;
  d.raw = static_cast<std::size_t>(r.raw);
  d.otb = r.otb;
  d.bufall = r.bufall;
  d.htable = r.htable;
  zpk::decoder_init(d);
  std::printf("\nDecompressing input file...");
  if (zpk::decoder_run(d) != zpk::status::ok) return fail(r, msg_damaged);
  // Exactly bufall bytes; a block of 0 bytes is never written.
  std::printf("\nFlushing decompressed data...");
  if (!write_block(r.outFl, r.otb, r.bufall)) return fail(r, msg_unpack_write);
  std::printf("\nFreeing memory...");
  free_buffers(r);
  close_streams(r);
  std::printf("\nDone: %" PRIu64 " => %" PRIu32 "\n\n", r.raw, r.bufall);
  return 0;
}

int main(int argc, char** argv) {
  banner();
  if (argc != 4) {
    usage();
    return 0;
  }
  const char* command = argv[1];
  if (std::strlen(command) != 1) {
    error_line(msg_syntax);
    return 1;
  }
  // Only the 26 ASCII letters change case; every other byte value stays.
  char letter = command[0];
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  if (letter == 'E') return compress_file(argv[2], argv[3]);
  if (letter == 'D') return decompress_file(argv[2], argv[3]);
  error_line(msg_letter);
  return 1;
}
