// ZPK_LEVEL: the parse of its text (src/level.h), and the command under each
// kind of value. Unset, empty or 0 must change no byte of the console or the
// packed file; 1 to 9 change only the sizes in the report and give a file
// that zpk d restores; any other value is refused before a file is opened;
// zpk d ignores the variable.

#include <optional>
#include <string>
#include <vector>

#include "cli_helpers.h"
#include "level.h"

namespace zpk::cli_test {
namespace {

const std::string kLevelMessage = "ZPK_LEVEL must be one digit from 0 to 9!";

// ---------------------------------------------------------------------------
// The parse.

struct parse_row {
  const char* text;  // null: the variable is unset
  std::optional<int> level;
};

TEST(LevelParse, EmptyOrOneDigitOnly) {
  const parse_row rows[] = {
      {nullptr, 0}, {"", 0},  {"0", 0},  {"1", 1},  {"5", 5},  {"9", 9},
      {"x", {}},    {"10", {}}, {"-1", {}}, {"1.5", {}}, {" 3", {}}, {"3 ", {}},
      {"+3", {}},   {"03", {}}, {"00", {}}, {"-0", {}}, {"3\n", {}}, {"\t3", {}},
      {"0x3", {}},  {"1e0", {}}, {"99999999999999999999", {}}, {"/", {}}, {":", {}},
      {"\xEF\xBC\x93", {}},  // a full-width digit three in UTF-8
  };
  for (const parse_row& r : rows) {
    EXPECT_EQ(zpk::cli::parse_level(r.text), r.level)
        << (r.text == nullptr ? std::string("(unset)") : visible(r.text));
  }
}

// ---------------------------------------------------------------------------
// The standard packer: unset, empty and 0 give today's golden runs exactly.

struct default_row {
  const char* golden;
  bytes input;
  int status;
  bytes expected;  // the output file afterwards: the packed stream, or empty
};

TEST(LevelCommand, UnsetEmptyAndZeroPackExactlyAsToday) {
  const bytes shells = text("she sells sea shells");
  const bytes noise_1000 = noise(1000);
  const std::vector<default_row> rows = {
      {"pack_8", text("AAAAAAAA"), 0, hex("00 08 00 00 00 41 41 41 1F 00")},
      {"pack_shells", shells, 0, reference_packed(shells)},
      {"pack_noise_1000", noise_1000, 0, reference_packed(noise_1000)},
      {"pack_7", text("AAAAAAA"), 1, {}},
  };
  for (const std::optional<std::string>& value :
       {std::optional<std::string>{}, std::optional<std::string>{""}, std::optional<std::string>{"0"}}) {
    SCOPED_TRACE(value ? "ZPK_LEVEL=\"" + *value + "\"" : "ZPK_LEVEL unset");
    const level_setting level(value);
    for (const default_row& row : rows) {
      SCOPED_TRACE(row.golden);
      scratch s;
      write_file(s.work() / "in.bin", row.input);
      const outcome o = run_zpk(s, {"e", "in.bin", "out.zpk"});
      expect_clean(o, row.status);
      expect_golden(o.out, row.golden);
      ASSERT_TRUE(fs::exists(s.work() / "out.zpk"));
      EXPECT_TRUE(read_file(s.work() / "out.zpk") == row.expected) << "not today's bytes";
    }
  }
}

// ---------------------------------------------------------------------------
// The search: the same console text with the searched stream's size, the
// library's bytes at that level, and a file that zpk d restores.

bytes level_packed(const bytes& in, int level) {
  bytes out(zpk::pack_capacity(in.size()));
  std::vector<std::uint32_t> table(zpk::htable_entries);
  const zpk::pack_result r =
      zpk::pack_level(in.data(), in.size(), out.data(), out.size(), table.data(), level);
  EXPECT_EQ(r.st, zpk::status::ok);
  out.resize(r.packed_size);
  return out;
}

TEST(LevelCommand, OneToNinePackWithTheSearch) {
  const std::vector<bytes> inputs = {prose(6000), text("aaaaabaaaaaabaaa")};
  for (int level = 1; level <= zpk::max_level; ++level) {
    SCOPED_TRACE("ZPK_LEVEL=" + std::to_string(level));
    for (const bytes& plain : inputs) {
      SCOPED_TRACE(std::to_string(plain.size()) + " bytes");
      scratch s;
      write_file(s.work() / "in.bin", plain);
      const bytes expected = level_packed(plain, level);
      ASSERT_LE(expected.size(), reference_packed(plain).size());
      outcome e;
      {
        const level_setting setting(std::to_string(level));
        e = run_zpk(s, {"e", "in.bin", "in.zpk"});
      }
      expect_clean(e, 0);
      expect_transcript(e.out, pack_transcript("in.bin", "in.zpk", plain.size(), expected.size()));
      EXPECT_TRUE(read_file(s.work() / "in.zpk") == expected) << "not the library's stream at this level";

      const outcome d = run_zpk(s, {"d", "in.zpk", "out.bin"});
      expect_clean(d, 0);
      expect_transcript(d.out, unpack_transcript("in.zpk", "out.bin", expected.size(),
                                                 static_cast<std::uint32_t>(plain.size())));
      EXPECT_TRUE(read_file(s.work() / "out.bin") == plain) << "round trip differs";
    }
  }
}

// ---------------------------------------------------------------------------
// Refused values: the banner and one error line, status 1, no file opened.

class BadLevel : public ::testing::TestWithParam<std::string> {};

TEST_P(BadLevel, IsRefusedBeforeAnyFileIsOpened) {
  const bytes plain = prose(3000);
  const bytes earlier = noise(500);
  const level_setting setting(GetParam());
  for (const bool output_exists : {false, true}) {
    SCOPED_TRACE(output_exists ? "output file exists" : "no output file");
    scratch s;
    write_file(s.work() / "in.bin", plain);
    if (output_exists) write_file(s.work() / "out.zpk", earlier);
    const outcome o = run_zpk(s, {"e", "in.bin", "out.zpk"});
    expect_clean(o, 1);
    expect_golden(o.out, "level_error");
    if (output_exists) {
      EXPECT_TRUE(read_file(s.work() / "out.zpk") == earlier) << "the existing output was changed";
    } else {
      EXPECT_FALSE(fs::exists(s.work() / "out.zpk")) << "the output must not be created";
    }
    EXPECT_TRUE(read_file(s.work() / "in.bin") == plain) << "the input was changed";
  }
}

INSTANTIATE_TEST_SUITE_P(Cli, BadLevel,
                         ::testing::Values("x", "10", "-1", "1.5", " 3", "3 ", "+3", "03",
                                           "99999999999999999999999999", "\xE9"),
                         value_test_name);

// The golden transcript of a refusal is the banner and the error line alone.
TEST(LevelGolden, RefusalIsTheBannerAndTheErrorLine) {
  expect_transcript(read_text(golden_path("level_error")), banner_text() + error_text(kLevelMessage));
}

// ---------------------------------------------------------------------------
// zpk d never reads the variable.

TEST(LevelCommand, UnpackIgnoresTheVariable) {
  const bytes shells_packed = hex("00 14 00 00 00 73 68 65 91 20 65 6C 6C CC 20 61 20 2D 6C 00");
  for (const char* value : {"x", "10", "9"}) {
    SCOPED_TRACE(value);
    const level_setting setting(std::string{value});
    scratch s;
    write_file(s.work() / "in.zpk", shells_packed);
    const outcome o = run_zpk(s, {"d", "in.zpk", "out.bin"});
    expect_clean(o, 0);
    expect_golden(o.out, "unpack_shells");
    EXPECT_TRUE(read_file(s.work() / "out.bin") == text("she sells sea shells"));
  }
}

// ---------------------------------------------------------------------------
// The search's workspace refused: the command's own buffers (about 26 MiB,
// the larger 14 MiB) fit under the limit of 40 MiB, the search's workspace
// (one block of some 28 MiB at level 1, whatever the input's size) does not,
// and the run ends with the memory error line after both progress lines.
TEST(LevelCommand, SearchWorkspaceRefusedIsTheMemoryError) {
  ZPK_REQUIRE_ADDRESS_SPACE_LIMIT();
  constexpr std::size_t size = std::size_t{12} << 20;
  scratch s;
  write_file(s.work() / "big.bin", noise(size));
  const level_setting setting(std::string{"1"});
  const outcome o = run_zpk_limited(s, 40960, {"e", "big.bin", "out.zpk"});
  expect_clean(o, 1);
  expect_transcript(o.out, opening_text("big.bin", "out.zpk", "COMPRESSING:\n",
                                        static_cast<long long>(size)) +
                               "\nMemory allocation...\nReading input file into memory..."
                               "\nInitializing algorithm...\nCompressing input file..." +
                               error_text("Memory allocation error!"));
  ASSERT_TRUE(fs::exists(s.work() / "out.zpk"));
  EXPECT_EQ(fs::file_size(s.work() / "out.zpk"), 0u) << "the output must be left empty";
}

}  // namespace
}  // namespace zpk::cli_test
