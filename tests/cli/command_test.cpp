// Golden runs of the zpk command: for each row, the exact standard output
// (tests/cli/golden/NAME.txt, compared byte for byte), the exit status, an
// empty standard error, and the state of the output file afterwards.

#include <string>
#include <vector>

#include "cli_helpers.h"
#include "platform.h"

namespace zpk::cli_test {
namespace {

enum class after { unchecked, absent, empty, exactly };

struct input_file {
  std::string name;
  bytes content;
};

struct golden_case {
  std::string test;    // test name
  std::string golden;  // golden/<golden>.txt: rows that must print the same share one
  std::vector<std::string> args;
  std::vector<input_file> inputs;
  int status;
  std::string output;  // the file whose state is checked, relative to the work folder
  after state;
  bytes expected;      // its bytes, for after::exactly
};

// The packed stream of n zero bytes (n >= 15): the three header bytes, then one
// match token whose run extra n - 4 needs extension bytes. Its eight flag bits
// fill flag byte 0, so the next (empty) flag byte comes before them.
bytes zeros_packed(std::uint32_t n) {
  bytes p{0x00,
          static_cast<std::uint8_t>(n),
          static_cast<std::uint8_t>(n >> 8),
          static_cast<std::uint8_t>(n >> 16),
          static_cast<std::uint8_t>(n >> 24),
          0x00,
          0x00,
          0x00,
          0xFF,
          0x00};
  const std::uint32_t v = n - 4 - 11;
  for (std::uint32_t i = 0; i < v / 255; ++i) p.push_back(0xFF);
  p.push_back(static_cast<std::uint8_t>(v % 255));
  return p;
}

bytes with_tail(bytes b, const std::string& tail) {
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

std::vector<golden_case> cases() {
  const bytes eight_a = text("AAAAAAAA");
  const bytes eight_a_packed = hex("00 08 00 00 00 41 41 41 1F 00");  // one match token
  const bytes shells = text("she sells sea shells");
  const bytes shells_packed =
      hex("00 14 00 00 00 73 68 65 91 20 65 6C 6C CC 20 61 20 2D 6C 00");  // all three tokens
  const bytes noise_1000 = noise(1000);
  const bytes noise_big = noise(1000000, 7);
  const bytes noise_big_packed = reference_packed(noise_big);
  const std::string long_in = [] {
    std::string s;
    for (int i = 0; i < 150; ++i) s += "./";
    return s + "in.bin";
  }();
  const std::string long_out = "./././././././././././" + std::string(250, 'o') + ".zpk";

  const std::vector<std::string> e_args{"e", "in.bin", "out.zpk"};
  const std::vector<std::string> d_args{"d", "in.zpk", "out.bin"};
  auto pack_row = [&](std::string test, std::string golden, bytes in, int status, after state,
                      bytes expected = {}) {
    return golden_case{std::move(test), std::move(golden), e_args, {{"in.bin", std::move(in)}},
                       status, "out.zpk", state, std::move(expected)};
  };
  auto unpack_row = [&](std::string test, std::string golden, bytes in, int status, after state,
                        bytes expected = {}) {
    return golden_case{std::move(test), std::move(golden), d_args, {{"in.zpk", std::move(in)}},
                       status, "out.bin", state, std::move(expected)};
  };
  auto command_row = [&](std::string test, std::string golden, std::string command) {
    return golden_case{std::move(test),     std::move(golden), {command, "in.bin", "out.zpk"},
                       {{"in.bin", eight_a}}, 1,                 "out.zpk",
                       after::absent,       {}};
  };

  return {
      // The argument count, the command.
      {"NoArguments", "usage", {}, {}, 0, "", after::unchecked, {}},
      {"OneArgument", "usage", {"e"}, {}, 0, "", after::unchecked, {}},
      {"TwoArguments", "usage", {"e", "in.bin"}, {{"in.bin", eight_a}}, 0, "out.zpk", after::absent, {}},
      {"FourArguments", "usage", {"e", "in.bin", "out.zpk", "x"}, {{"in.bin", eight_a}}, 0,
       "out.zpk", after::absent, {}},
      {"FiveArguments", "usage", {"e", "in.bin", "out.zpk", "x", "y"}, {{"in.bin", eight_a}}, 0,
       "out.zpk", after::absent, {}},
      command_row("CommandX", "letter_error", "x"),
      command_row("CommandDigit", "letter_error", "1"),
      command_row("CommandByte128", "letter_error", "\x80"),
      command_row("CommandByte233", "letter_error", "\xE9"),
      command_row("CommandByte255", "letter_error", "\xFF"),
      command_row("CommandEE", "syntax_error", "ee"),
      command_row("CommandDashE", "syntax_error", "-e"),
      command_row("CommandEmpty", "syntax_error", ""),
      command_row("CommandUtf8", "syntax_error", "\xC3\xA9"),  // one letter, two bytes
      command_row("CommandLongD", "syntax_error", "decompress"),

      // Packing.
      pack_row("PackLowerE", "pack_8", eight_a, 0, after::exactly, eight_a_packed),
      {"PackUpperE", "pack_8", {"E", "in.bin", "out.zpk"}, {{"in.bin", eight_a}}, 0, "out.zpk",
       after::exactly, eight_a_packed},
      pack_row("Pack0", "pack_0", {}, 1, after::empty),
      pack_row("Pack7", "pack_7", text("AAAAAAA"), 1, after::empty),
      pack_row("PackShells", "pack_shells", shells, 0, after::exactly, shells_packed),
      pack_row("PackIncompressible", "pack_noise_1000", noise_1000, 0, after::exactly,
               reference_packed(noise_1000)),
      pack_row("Pack1000000", "pack_1000000", bytes(1000000, 0), 0, after::exactly,
               zeros_packed(1000000)),
      pack_row("Pack1000001", "pack_1000001", bytes(1000001, 0), 0, after::exactly,
               zeros_packed(1000001)),
      pack_row("PackOverwritesOutput", "pack_8", eight_a, 0, after::exactly, eight_a_packed),
      {"PackLongNames", "pack_long_names", {"e", long_in, long_out}, {{"in.bin", eight_a}}, 0,
       long_out, after::exactly, eight_a_packed},
      {"PackMissingInput", "missing_input_e", {"e", "missing.bin", "out.zpk"}, {}, 1, "out.zpk",
       after::absent, {}},
      {"PackUnwritableOutput", "unwritable_output_e", {"e", "in.bin", "nodir/out.zpk"},
       {{"in.bin", eight_a}}, 1, "nodir/out.zpk", after::absent, {}},

      // Unpacking.
      unpack_row("UnpackLowerD", "unpack_8", eight_a_packed, 0, after::exactly, eight_a),
      {"UnpackUpperD", "unpack_8", {"D", "in.zpk", "out.bin"}, {{"in.zpk", eight_a_packed}}, 0,
       "out.bin", after::exactly, eight_a},
      unpack_row("Unpack0Bytes", "unpack_0_bytes", {}, 1, after::empty),
      unpack_row("Unpack8Bytes", "unpack_8_bytes", hex("00 08 00 00 00 41 41 41"), 1, after::empty),
      unpack_row("Unpack9Bytes", "unpack_9_bytes", hex("00 03 00 00 00 41 42 43 00"), 0,
                 after::exactly, text("ABC")),
      unpack_row("UnpackDeclared0", "unpack_declared_0", hex("00 00 00 00 00 41 42 43 00"), 1,
                 after::empty),
      unpack_row("UnpackDeclared1", "unpack_declared_1", hex("00 01 00 00 00 41 42 43 00"), 0,
                 after::exactly, text("A")),
      unpack_row("UnpackDeclared2", "unpack_declared_2", hex("00 02 00 00 00 41 42 43 00"), 0,
                 after::exactly, text("AB")),
      unpack_row("UnpackMethod1", "unknown_method", hex("01 08 00 00 00 41 41 41 1F 00"), 1,
                 after::empty),
      unpack_row("UnpackMethod255", "unknown_method", hex("FF 08 00 00 00 41 41 41 1F 00"), 1,
                 after::empty),
      unpack_row("UnpackShells", "unpack_shells", shells_packed, 0, after::exactly, shells),
      unpack_row("UnpackAppendedBytes", "unpack_appended", with_tail(shells_packed, "appended!"),
                 0, after::exactly, shells),
      unpack_row("UnpackLargePackedFile", "unpack_large", noise_big_packed, 0, after::exactly,
                 noise_big),
      // Fault 6: a stream that ends before its declared size (flag byte FF
      // announces a run with extension bytes that are not there).
      unpack_row("UnpackDamaged", "unpack_damaged", hex("00 10 00 00 00 41 42 43 FF"), 1,
                 after::empty),
      // Fault 5: a declared size of 2^32 - 1; its capacity is computed in 64 bits.
      unpack_row("UnpackDeclaredMax", "unpack_declared_max", hex("00 FF FF FF FF 41 42 43 00"), 1,
                 after::empty),
      {"UnpackMissingInput", "missing_input_d", {"d", "missing.zpk", "out.bin"}, {}, 1, "out.bin",
       after::absent, {}},
      {"UnpackUnwritableOutput", "unwritable_output_d", {"d", "in.zpk", "nodir/out.bin"},
       {{"in.zpk", eight_a_packed}}, 1, "nodir/out.bin", after::absent, {}},
  };
}

// Test names carry the row; CTest shows this instead of the record's bytes.
void PrintTo(const golden_case& c, std::ostream* os) { *os << c.test; }

// The files a row starts with.
void prepare(const golden_case& c, const scratch& s) {
  for (const auto& f : c.inputs) write_file(s.work() / f.name, f.content);
  if (c.test == "PackOverwritesOutput") write_file(s.work() / c.output, noise(5000));
}

// The output file as the row expects it, and the inputs as they were.
void expect_files_after(const golden_case& c, const scratch& s) {
  const fs::path out = s.work() / c.output;
  switch (c.state) {
    case after::unchecked:
      break;
    case after::absent:
      EXPECT_FALSE(fs::exists(out)) << c.output << " must not be created";
      break;
    case after::empty:
      ASSERT_TRUE(fs::exists(out)) << c.output << " must be left behind";
      EXPECT_EQ(fs::file_size(out), 0u) << c.output << " must be empty";
      break;
    case after::exactly:
      ASSERT_TRUE(fs::exists(out));
      EXPECT_TRUE(read_file(out) == c.expected) << c.output << " differs from the expected bytes";
      break;
  }
  // The inputs are never changed.
  for (const auto& f : c.inputs) EXPECT_TRUE(read_file(s.work() / f.name) == f.content);
}

class Golden : public ::testing::TestWithParam<golden_case> {};

TEST_P(Golden, Run) {
  const golden_case& c = GetParam();
#ifdef _WIN32
  for (const std::string& a : c.args)
    if (zpk::cli::utf8_of(zpk::cli::utf16_of(a)) != a)
      GTEST_SKIP() << "an argument that is no UTF-8 text: Windows arguments are UTF-16 text, so a lone "
                      "byte of 128 or more cannot be passed";
#endif
  scratch s;
  prepare(c, s);
  const outcome o = run_zpk(s, c.args);
  expect_clean(o, c.status);
  expect_golden(o.out, c.golden);
  expect_files_after(c, s);
}

INSTANTIATE_TEST_SUITE_P(Cli, Golden, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<golden_case>& i) { return i.param.test; });

// The same rows with ZPK_QUIET=1: of each golden transcript only the file-name
// block and the error line are left, each byte for byte, where the run has
// them; a run that succeeds prints nothing. The usage text, which is no
// packing or unpacking, stays, without the banner. Statuses and files as
// without it.
std::string quiet_transcript(const std::string& full, const std::string& golden) {
  const std::string banner = banner_text();
  EXPECT_TRUE(full.starts_with(banner));
  if (golden == "usage") return full.substr(banner.size());
  const std::size_t error = full.rfind("\nERROR: ");
  if (error == std::string::npos) return "";
  std::string names;
  if (const std::size_t in = full.find("Input file name  : "); in != std::string::npos) {
    const std::size_t out = full.find("\nOutput file name : ", in);
    EXPECT_NE(out, std::string::npos);
    names = full.substr(in, full.find("\n\n", out + 1) + 2 - in);
  }
  return names + full.substr(error);
}

class QuietGolden : public ::testing::TestWithParam<golden_case> {};

TEST_P(QuietGolden, LeavesTheNamesAndTheErrorLine) {
  const golden_case& c = GetParam();
#ifdef _WIN32
  for (const std::string& a : c.args)
    if (zpk::cli::utf8_of(zpk::cli::utf16_of(a)) != a) GTEST_SKIP() << "an argument that is no UTF-8 text";
#endif
  scratch s;
  prepare(c, s);
  const quiet_setting quiet(std::string{"1"});
  const outcome o = run_zpk(s, c.args);
  expect_clean(o, c.status);
  expect_transcript(o.out, quiet_transcript(read_text(golden_path(c.golden)), c.golden));
  expect_files_after(c, s);
}

INSTANTIATE_TEST_SUITE_P(Cli, QuietGolden, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<golden_case>& i) { return i.param.test; });

// The golden transcripts agree with the command's texts as the helpers
// spell them (a check on the golden files themselves).
TEST(GoldenFiles, AgreeWithTheCommandTexts) {
  expect_transcript(read_text(golden_path("pack_8")), pack_transcript("in.bin", "out.zpk", 8, 10));
  expect_transcript(read_text(golden_path("unpack_8")),
                    unpack_transcript("in.zpk", "out.bin", 10, 8));
  expect_transcript(read_text(golden_path("pack_1000001")),
                    pack_transcript("in.bin", "out.zpk", 1000001, zeros_packed(1000001).size()));
  expect_transcript(read_text(golden_path("unpack_appended")),
                    unpack_transcript("in.zpk", "out.bin", 29, 20));
  expect_transcript(read_text(golden_path("pack_0")),
                    opening_text("in.bin", "out.zpk", "COMPRESSING:\n", 0) +
                        "\nMemory allocation...\nReading input file into memory..." +
                        error_text("File reading error, or file too small!"));
  expect_transcript(read_text(golden_path("unpack_8_bytes")),
                    opening_text("in.zpk", "out.bin", "DECOMPRESSING:\n", 8) +
                        error_text("Input file too\nsmall!"));
}

// A full pack and unpack: the unpacking Done line shows the packing Done
// line's two numbers in reverse order, and the bytes come back.
TEST(RoundTrip, DoneLinesMirrorEachOther) {
  scratch s;
  const bytes plain = prose(5000);
  write_file(s.work() / "kernel.kvx", plain);
  const outcome e = run_zpk(s, {"e", "kernel.kvx", "kernel.zpk"});
  expect_clean(e, 0);
  expect_golden(e.out, "roundtrip_pack");
  const outcome d = run_zpk(s, {"d", "kernel.zpk", "kernel.out"});
  expect_clean(d, 0);
  expect_golden(d.out, "roundtrip_unpack");
  EXPECT_TRUE(read_file(s.work() / "kernel.out") == plain);

  const auto packed = fs::file_size(s.work() / "kernel.zpk");
  const std::string pack_done = "\nDone: 5000 => " + std::to_string(packed) + " (";
  const std::string unpack_done = "\nDone: " + std::to_string(packed) + " => 5000\n\n";
  EXPECT_NE(e.out.find(pack_done), std::string::npos) << visible(e.out);
  EXPECT_TRUE(d.out.ends_with(unpack_done)) << visible(d.out);
}

// Names outside every ANSI code page, as a user types them: packed and
// unpacked under exactly those names, shown in UTF-8 in a captured output,
// and the same file under such a name refused.
TEST(Names, OutsideTheAnsiCodePage) {
  scratch s;
  const std::string plain_name = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt";       // 日本語.txt
  const std::string packed_name = "\xD0\xBF\xD0\xB0\xD0\xBA\xD0\xB5\xD1\x82.zpk";  // пакет.zpk
  const std::string back_name = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.out";
  const bytes plain = prose(3000);
  const bytes packed = reference_packed(plain);
  write_file(s.work() / utf8_path(plain_name), plain);

  const outcome e = run_zpk(s, {"e", plain_name, packed_name});
  expect_clean(e, 0);
  expect_transcript(e.out, pack_transcript(plain_name, packed_name, plain.size(), packed.size()));
  EXPECT_TRUE(read_file(s.work() / utf8_path(packed_name)) == packed);
  const outcome d = run_zpk(s, {"d", packed_name, back_name});
  expect_clean(d, 0);
  expect_transcript(d.out, unpack_transcript(packed_name, back_name, packed.size(),
                                             static_cast<std::uint32_t>(plain.size())));
  EXPECT_TRUE(read_file(s.work() / utf8_path(back_name)) == plain);

  const outcome same = run_zpk(s, {"e", plain_name, plain_name});
  expect_clean(same, 1);
  expect_transcript(same.out, banner_text() + "Input file name  : " + plain_name +
                                  "\nOutput file name : " + plain_name +
                                  "\n\nCOMPRESSING:\nOpening files..." +
                                  error_text("Input and output are the same file!"));
  EXPECT_TRUE(read_file(s.work() / utf8_path(plain_name)) == plain);
}

// Packed to exactly the codec's stream and unpacked to the same bytes, with the
// whole transcripts, at the sizes around which the command's three buffers
// stop fitting side by side in one 2 MiB mapping: noise packs to more than
// its size, prose to much less, so the unpacking side splits elsewhere.
struct layout_case {
  const char* name;
  std::size_t size;
  bool noisy;
};

void PrintTo(const layout_case& c, std::ostream* os) { *os << c.name; }

class BufferLayout : public ::testing::TestWithParam<layout_case> {};

TEST_P(BufferLayout, RoundTripsExactly) {
  const layout_case& c = GetParam();
  scratch s;
  const bytes plain = c.noisy ? noise(c.size) : prose(c.size);
  const bytes packed = reference_packed(plain);
  write_file(s.work() / "in.bin", plain);
  const outcome e = run_zpk(s, {"e", "in.bin", "in.zpk"});
  expect_clean(e, 0);
  expect_transcript(e.out, pack_transcript("in.bin", "in.zpk", plain.size(), packed.size()));
  EXPECT_TRUE(read_file(s.work() / "in.zpk") == packed) << "not the codec's stream";
  const outcome d = run_zpk(s, {"d", "in.zpk", "out.bin"});
  expect_clean(d, 0);
  expect_transcript(d.out, unpack_transcript("in.zpk", "out.bin", packed.size(),
                                             static_cast<std::uint32_t>(plain.size())));
  EXPECT_TRUE(read_file(s.work() / "out.bin") == plain) << "round trip differs";
}

INSTANTIATE_TEST_SUITE_P(
    Cli, BufferLayout,
    ::testing::Values(layout_case{"Noise862000", 862000, true}, layout_case{"Noise863500", 863500, true},
                      layout_case{"Noise865000", 865000, true}, layout_case{"Prose1400000", 1400000, false},
                      layout_case{"Prose1700000", 1700000, false}, layout_case{"Noise2097087", 2097087, true},
                      layout_case{"Noise2097151", 2097151, true}, layout_case{"Noise2097152", 2097152, true},
                      layout_case{"Prose2200000", 2200000, false}),
    [](const ::testing::TestParamInfo<layout_case>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace zpk::cli_test
