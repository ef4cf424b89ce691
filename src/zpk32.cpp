// zpk32: the zpk command, one command per process.
//
// main prints the banner, checks the command line and hands the two file
// names to compress_file or decompress_file. Each handler owns every resource
// of its run in one record (`run`): the streams inFl and outFl, the buffers
// inb and otb and the prediction table htable, the last three taken from
// buffers.h. They are acquired in a fixed order that scripts can rely on;
// every failure closes the streams (input first), frees the buffers, prints
// exactly one error line and returns 1.
//
// compress_file first reads ZPK_LEVEL (level.h): unset, empty or 0 packs with
// the standard packer, 1 to 9 with the search of pack_level, and any other
// value ends the run with an error line before a file is opened.
//
// ZPK_QUIET (quiet.h), read by both commands before anything else, makes a
// run for a build: 1 prints nothing on success, and on failure only the
// file-name block and the error line, each as a normal run prints it; unset,
// empty or 0 changes nothing; any other value is refused like a bad level.
//
// At a terminal, and only there, a search (levels 1 to 9) that has run for
// half a second shows its percentage after "Compressing input file..." and
// erases it before the next text, so that the screen ends as without it.
//
// Deliberate safeguards beyond the historical behaviour (why each one, in
// doc/command-notes.md):
//   - the file names are the arguments themselves, of any length, never
//     copied into 260-character arrays and never cut;
//   - the same file as input and output is refused before the output is
//     created, which would empty it;
//   - sizes are 64 bits on every system, and names any text the system
//     allows (platform.h: UTF-8 inside, the system's own form at its calls);
//   - a directory as input is refused like a file that cannot be opened;
//   - a length that cannot be measured ends with the read-error line before
//     any allocation;
//   - an input of 4 GiB or more is refused before any allocation when packing;
//   - every write is flushed at once, and a failed flush is a failed write;
//   - comp is a 64-bit capacity, so a declared size near 2^32 is accommodated;
//   - a damaged packed stream reported by the decoder is a failure.
//
// Everything goes to standard output; nothing to standard error.

#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "buffers.h"
#include "codec.h"
#include "level.h"
#include "platform.h"
#include "quiet.h"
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
constexpr const char msg_level[] = "ZPK_LEVEL must be one digit from 0 to 9!";
constexpr const char msg_quiet[] = "ZPK_QUIET must be 0 or 1!";

// The size of the prediction table.
constexpr std::uint64_t table_bytes = zpk::htable_entries * sizeof(std::uint32_t);

// Inputs above this size draw a warning that the target system cannot take
// them; it changes nothing else.
constexpr std::uint64_t korvanix_limit = 1000000;

// The packed format's declared size is 32 bits: a larger input cannot be
// described, so the compress command refuses it.
constexpr std::uint64_t largest_packable = UINT32_MAX;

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
//   pool          where inb, otb and htable come from (buffers.h)
//   quiet         ZPK_QUIET=1: only the names and the error line, on failure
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
  zpk::cli::buffers pool;
  bool quiet = false;
};

// The texts of a run's steps, left out of a quiet run.
#if (defined(__GNUC__) || defined(__clang__)) && !defined(_WIN32)
__attribute__((format(printf, 2, 3)))
#endif
void say(const run& r, const char* format, ...) {
  if (r.quiet) return;
  std::va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
}

// Opening step O2: the file-name block. A quiet run prints it only when it
// fails, so that a build's log names the file of the error line.
void print_names(const run& r) {
  std::printf("Input file name  : ");
  zpk::cli::print_name(r.iname);
  std::printf("\nOutput file name : ");
  zpk::cli::print_name(r.oname);
  std::printf("\n\n");
}

void error_line(const char* message) { std::printf("\nERROR: %s\n\n", message); }

// A setting of the environment refused before any file is touched.
int refuse(const char* message) {
  error_line(message);
  return 1;
}

// ZPK_QUIET as the environment holds it (quiet.h); no value when refused.
std::optional<bool> quiet_setting() { return zpk::cli::parse_quiet(std::getenv(zpk::cli::quiet_variable)); }

void close_streams(run& r) {
  // The results of closing are not examined: every write was flushed and
  // checked already.
  if (r.inFl != nullptr) std::fclose(r.inFl);
  r.inFl = nullptr;
  if (r.outFl != nullptr) std::fclose(r.outFl);
  r.outFl = nullptr;
}

void free_buffers(run& r) {
  zpk::cli::release(r.pool, {r.inb, r.otb, r.htable});
  r.inb = nullptr;
  r.otb = nullptr;
  r.htable = nullptr;
}

// Every failure: streams first (input, then output), then the buffers (inb,
// otb, htable), then the one error line.
int fail(run& r, const char* message) {
  close_streams(r);
  free_buffers(r);
  if (r.quiet && r.iname != nullptr) print_names(r);
  error_line(message);
  return 1;
}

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
  std::printf("\nZPK %s C-Port for UNIX\n", zpk::banner_version);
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
// the stream cannot be measured (a pipe, for one). 64 bits on every system, so
// that an input of 4 GiB or more is measured, and refused, as such. The
// results of the two seeks are not examined.
std::int64_t filelen(std::FILE* f) {
  const std::int64_t here = zpk::cli::tell_stream(f);
  zpk::cli::seek_stream(f, 0, SEEK_END);
  const std::int64_t length = zpk::cli::tell_stream(f);
  zpk::cli::seek_stream(f, here, SEEK_SET);
  return length;
}

namespace {

// The opening steps both commands share: names, heading, both streams, the
// input's size and the size warning. True when both streams are
// open and the measured length is in `length` (negative when it could not be
// measured; the caller decides); false after the error line.
bool open_files(run& r, const char* input, const char* output, const char* heading,
                std::int64_t& length) {
  // The names are the arguments themselves, whatever their length.
  r.iname = input;
  r.oname = output;
  if (!r.quiet) print_names(r);
  say(r, "%s", heading);
  say(r, "Opening files...");
  // A directory opens for reading on some systems but has no content to
  // read: it is refused here like any input that cannot be opened.
  r.inFl = zpk::cli::open_file(r.iname, "rb");
  const zpk::cli::file_identity in =
      r.inFl != nullptr ? zpk::cli::identify(r.inFl) : zpk::cli::file_identity{};
  if (!in.known || in.directory) {
    fail(r, msg_open_input);
    return false;
  }
  // Before creating the output empties it: the same file (the same device and
  // inode, or volume and file index, so links and other spellings of one path
  // are caught) would lose the input.
  if (zpk::cli::same_file(in, zpk::cli::identify(r.oname))) {
    fail(r, msg_same_file);
    return false;
  }
  r.outFl = zpk::cli::open_file(r.oname, "wb");
  if (r.outFl == nullptr) {
    fail(r, msg_open_output);
    return false;
  }
  length = filelen(r.inFl);
  say(r, "\nInput file size: %" PRId64, length);
  if (length > 0 && static_cast<std::uint64_t>(length) > korvanix_limit)
    say(r, "\nWARNING! Input file too large for Korvanix\nZPK!");
  return true;
}

// The percentage of a search at a terminal. The search tells how far it has
// come; the clock here decides whether that is shown: not in the first half
// second, which most runs take in all, and at most ten times a second. The
// text is always five characters wide, so that five backspaces go back over
// it and five blanks blot it out.
struct meter {
  using clock = std::chrono::steady_clock;
  clock::time_point start = clock::now();
  clock::time_point last{};
  bool shown = false;
};

constexpr const char meter_back[] = "\b\b\b\b\b";

void show_progress(void* context, std::uint64_t done, std::uint64_t total) noexcept {
  meter& m = *static_cast<meter*>(context);
  const meter::clock::time_point now = meter::clock::now();
  if (now - m.start < std::chrono::milliseconds(500)) return;
  if (m.shown && now - m.last < std::chrono::milliseconds(100)) return;
  const std::uint64_t percent = total == 0 ? 0 : (done < total ? done : total) * 100 / total;
  std::printf("%s %3" PRIu64 "%%", m.shown ? meter_back : "", percent);
  std::fflush(stdout);
  m.shown = true;
  m.last = now;
}

// Leaves the cursor where the percentage began, the line as before it.
void erase_progress(const meter& m) {
  if (!m.shown) return;
  std::printf("%s     %s", meter_back, meter_back);
  std::fflush(stdout);
}

// The two coding phases of a packing with their progress lines; the packed
// size goes to `packed`. Level 0 is the standard packer's own two calls, the
// progress line between them. A higher level hands both phases to the search,
// which fills the table and writes the stream in one call, so both lines come
// first. False when the search could not get its workspace: every other
// refusal of pack_level is ruled out by the checks the command has made
// (size, capacity, level). Only a search at a terminal, in a run that is not
// quiet, shows its progress; anywhere else the output is the same with every
// level.
bool pack_input(run& r, int level, std::uint64_t& packed) {
  if (level == 0) {
    zpk::encoder e{};
    e.inb = r.inb;
    e.raw = static_cast<std::uint32_t>(r.raw);
    e.otb = r.otb;
    e.htable = r.htable;
    say(r, "\nInitializing algorithm...");
    zpk::encoder_init(e);
    say(r, "\nCompressing input file...");
    zpk::encoder_run(e);
    packed = static_cast<std::uint64_t>(e.w.cp - e.otb);
    return true;
  }
  say(r, "\nInitializing algorithm...");
  say(r, "\nCompressing input file...");
  meter m;
  const zpk::progress report{
      !r.quiet && zpk::cli::standard_output_is_terminal() ? show_progress : nullptr, &m};
  const zpk::pack_result p =
      zpk::pack_level(r.inb, static_cast<std::size_t>(r.raw), r.otb, static_cast<std::size_t>(r.comp),
                      r.htable, level, report);
  erase_progress(m);
  packed = p.packed_size;
  return p.st == zpk::status::ok;
}

}  // namespace

// The command letter E: packs the input file into the output file.
int compress_file(const char* input, const char* output) {
  // Settled before the opening steps, like the command line: a refused value
  // leaves the output file as it was, not created or emptied.
  const std::optional<bool> quiet = quiet_setting();
  if (!quiet) return refuse(msg_quiet);
  const std::optional<int> level = zpk::cli::parse_level(std::getenv(zpk::cli::level_variable));
  if (!level) return refuse(msg_level);
  run r;
  r.quiet = *quiet;
  std::int64_t length = 0;
  if (!open_files(r, input, output, "COMPRESSING:\n", length)) return 1;
  if (length < 0) return fail(r, msg_pack_read);
  if (static_cast<std::uint64_t>(length) > largest_packable) return fail(r, msg_too_large);
  r.raw = static_cast<std::uint64_t>(length);
  // inb holds the input and the tail byte.
  r.comp = zpk::pack_capacity(r.raw);
  say(r, "\nMemory allocation...");
  r.inb = static_cast<std::uint8_t*>(zpk::cli::allocate(r.pool, r.raw + 1));
  if (r.inb == nullptr) return fail(r, msg_memory);
  r.otb = static_cast<std::uint8_t*>(zpk::cli::allocate(r.pool, r.comp));
  if (r.otb == nullptr) return fail(r, msg_memory);
  r.htable = static_cast<std::uint32_t*>(zpk::cli::allocate(r.pool, table_bytes));
  if (r.htable == nullptr) return fail(r, msg_memory);
  say(r, "\nReading input file into memory...");
  if (!read_block(r.inFl, r.inb, r.raw) || r.raw < zpk::min_plain_size) return fail(r, msg_pack_read);
  r.inb[r.raw] = zpk::tail_byte;
  std::uint64_t packed = 0;
  if (!pack_input(r, *level, packed)) return fail(r, msg_memory);
  say(r, "\nFlushing compressed data ...");
  if (!write_block(r.outFl, r.otb, packed)) return fail(r, msg_pack_write);
  const std::uint64_t percent = zpk::cli::percent_of(packed, r.raw);
  say(r, "\nFreeing memory...");
  say(r, "\nDone: %" PRIu64 " => %" PRIu64 " (%.4f bpb, %" PRIu64 "%%, estimation: ", r.raw,
      packed, zpk::cli::bits_per_byte(packed, r.raw), percent);
  say(r, "%s", zpk::cli::rating_text(percent));
  free_buffers(r);
  close_streams(r);
  say(r, "\n");
  return 0;
}

// The command letter D: unpacks the input file into the output file.
int decompress_file(const char* input, const char* output) {
  const std::optional<bool> quiet = quiet_setting();
  if (!quiet) return refuse(msg_quiet);
  run r;
  r.quiet = *quiet;
  std::int64_t length = 0;
  if (!open_files(r, input, output, "DECOMPRESSING:\n", length)) return 1;
  if (length < 0) return fail(r, msg_unpack_read);
  r.raw = static_cast<std::uint64_t>(length);
  if (r.raw < zpk::min_packed_size) return fail(r, msg_unpack_small);
  say(r, "\nReading input file into buffer ...");
  // The table joins the packed data, so that it does not take a mapping of
  // its own.
  zpk::cli::reserve(r.pool, {r.raw, table_bytes});
  r.inb = static_cast<std::uint8_t*>(zpk::cli::allocate(r.pool, r.raw));
  if (r.inb == nullptr) return fail(r, msg_memory);
  if (!read_block(r.inFl, r.inb, r.raw)) return fail(r, msg_unpack_read);
  say(r, "\nAnalysis...");
  r.htable = static_cast<std::uint32_t*>(zpk::cli::allocate(r.pool, table_bytes));
  if (r.htable == nullptr) return fail(r, msg_memory);
  if (r.inb[0] != zpk::method_byte) return fail(r, msg_unknown_method);
  const std::uint8_t* size = r.inb + zpk::size_offset;
  r.bufall = std::uint32_t{size[0]} | std::uint32_t{size[1]} << 8 | std::uint32_t{size[2]} << 16 |
             std::uint32_t{size[3]} << 24;
  r.comp = zpk::unpack_capacity(r.bufall);
  say(r, "\nOriginal file size: %" PRIu32 "\nInitializing algorithm...", r.bufall);
  r.otb = static_cast<std::uint8_t*>(zpk::cli::allocate(r.pool, r.comp));
  if (r.otb == nullptr) return fail(r, msg_memory);
  zpk::decoder d{};
  d.inb = r.inb;
  d.raw = static_cast<std::size_t>(r.raw);
  d.otb = r.otb;
  d.bufall = r.bufall;
  d.htable = r.htable;
  zpk::decoder_init(d);
  say(r, "\nDecompressing input file...");
  if (zpk::decoder_run(d) != zpk::status::ok) return fail(r, msg_damaged);
  // Exactly bufall bytes; a block of 0 bytes is never written.
  say(r, "\nFlushing decompressed data...");
  if (!write_block(r.outFl, r.otb, r.bufall)) return fail(r, msg_unpack_write);
  say(r, "\nFreeing memory...");
  free_buffers(r);
  close_streams(r);
  say(r, "\nDone: %" PRIu64 " => %" PRIu32 "\n\n", r.raw, r.bufall);
  return 0;
}

int main(int argc, char** argv) {
  argv = zpk::cli::utf8_arguments(argc, argv);
  zpk::cli::binary_standard_output();
  // A quiet run has no banner; a value of ZPK_QUIET that is refused is
  // reported, after the banner, by the command it was meant for.
  if (quiet_setting() != std::optional<bool>{true}) banner();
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
