// ZPK_QUIET: the parse of its text (src/quiet.h), and the command under the
// values that the golden rows (command_test.cpp) do not take: unset, empty
// and 0 change no byte; a refused value ends zpk e and zpk d before a file is
// opened; a quiet run at a searching level is as quiet.

#include <optional>
#include <string>
#include <vector>

#include "cli_helpers.h"
#include "quiet.h"

namespace zpk::cli_test {
namespace {

const std::string kQuietMessage = "ZPK_QUIET must be 0 or 1!";
const std::string kLevelMessage = "ZPK_LEVEL must be one digit from 0 to 9!";

struct parse_row {
  const char* text;  // null: the variable is unset
  std::optional<bool> quiet;
};

TEST(QuietParse, ZeroOrOneOnly) {
  const parse_row rows[] = {
      {nullptr, false}, {"", false},   {"0", false},  {"1", true},  {"2", {}},    {"00", {}},
      {"01", {}},       {"10", {}},    {" 1", {}},    {"1 ", {}},   {"1\n", {}},  {"yes", {}},
      {"true", {}},     {"on", {}},    {"-1", {}},    {"+1", {}},   {"Q", {}},    {"\xEF\xBC\x91", {}},
  };
  for (const parse_row& r : rows) {
    EXPECT_EQ(zpk::cli::parse_quiet(r.text), r.quiet)
        << (r.text == nullptr ? std::string("(unset)") : visible(r.text));
  }
}

// Unset, empty and 0: today's golden runs, successes and failures of both
// commands.
TEST(QuietCommand, UnsetEmptyAndZeroChangeNothing) {
  struct row {
    const char* golden;
    std::vector<std::string> args;
    const char* input;
    bytes content;
    int status;
  };
  const std::vector<row> rows = {
      {"pack_8", {"e", "in.bin", "out.zpk"}, "in.bin", text("AAAAAAAA"), 0},
      {"pack_7", {"e", "in.bin", "out.zpk"}, "in.bin", text("AAAAAAA"), 1},
      {"unpack_8", {"d", "in.zpk", "out.bin"}, "in.zpk", hex("00 08 00 00 00 41 41 41 1F 00"), 0},
      {"unknown_method", {"d", "in.zpk", "out.bin"}, "in.zpk", hex("01 08 00 00 00 41 41 41 1F 00"), 1},
      {"usage", {}, "in.bin", {}, 0},
  };
  for (const std::optional<std::string>& value :
       {std::optional<std::string>{}, std::optional<std::string>{""}, std::optional<std::string>{"0"}}) {
    SCOPED_TRACE(value ? "ZPK_QUIET=\"" + *value + "\"" : "ZPK_QUIET unset");
    const quiet_setting quiet(value);
    for (const row& r : rows) {
      SCOPED_TRACE(r.golden);
      scratch s;
      write_file(s.work() / r.input, r.content);
      const outcome o = run_zpk(s, r.args);
      expect_clean(o, r.status);
      expect_golden(o.out, r.golden);
    }
  }
}

// A refused value: the banner and one error line, status 1, for either
// command, the output neither created nor changed, whatever ZPK_LEVEL says.
class BadQuiet : public ::testing::TestWithParam<std::string> {};

TEST_P(BadQuiet, IsRefusedBeforeAnyFileIsOpened) {
  const bytes plain = prose(3000);
  const bytes earlier = noise(500);
  const quiet_setting quiet(GetParam());
  for (const char* command : {"e", "d"}) {
    for (const char* level : {"", "x"}) {
      for (const bool output_exists : {false, true}) {
        SCOPED_TRACE(std::string(command) + ", ZPK_LEVEL=\"" + level + "\"" +
                     (output_exists ? ", output file exists" : ", no output file"));
        const level_setting level_value(std::string{level});
        scratch s;
        write_file(s.work() / "in.bin", plain);
        if (output_exists) write_file(s.work() / "out.bin", earlier);
        const outcome o = run_zpk(s, {command, "in.bin", "out.bin"});
        expect_clean(o, 1);
        expect_transcript(o.out, banner_text() + error_text(kQuietMessage));
        if (output_exists) {
          EXPECT_TRUE(read_file(s.work() / "out.bin") == earlier) << "the existing output was changed";
        } else {
          EXPECT_FALSE(fs::exists(s.work() / "out.bin")) << "the output must not be created";
        }
        EXPECT_TRUE(read_file(s.work() / "in.bin") == plain) << "the input was changed";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cli, BadQuiet, ::testing::Values("2", "x", "00", "01", " 1", "1 ", "yes", "-1", "\xE9"),
                         value_test_name);

// Quiet and a refused level: the level's error line alone, not even the
// banner.
TEST(QuietCommand, BadLevelIsItsErrorLineAlone) {
  const quiet_setting quiet(std::string{"1"});
  const level_setting level(std::string{"x"});
  scratch s;
  write_file(s.work() / "in.bin", prose(3000));
  const outcome o = run_zpk(s, {"e", "in.bin", "out.zpk"});
  expect_clean(o, 1);
  expect_transcript(o.out, error_text(kLevelMessage));
  EXPECT_FALSE(fs::exists(s.work() / "out.zpk"));
}

// A searching level in a quiet run prints nothing either, and packs the
// library's bytes for that level; zpk d restores them as quietly.
TEST(QuietCommand, SearchingLevelIsQuietToo) {
  const bytes plain = prose(6000);
  bytes expected(zpk::pack_capacity(plain.size()));
  std::vector<std::uint32_t> table(zpk::htable_entries);
  const zpk::pack_result r =
      zpk::pack_level(plain.data(), plain.size(), expected.data(), expected.size(), table.data(), 6);
  ASSERT_EQ(r.st, zpk::status::ok);
  expected.resize(r.packed_size);

  const quiet_setting quiet(std::string{"1"});
  scratch s;
  write_file(s.work() / "in.bin", plain);
  {
    const level_setting level(std::string{"6"});
    const outcome e = run_zpk(s, {"e", "in.bin", "in.zpk"});
    expect_clean(e, 0);
    expect_transcript(e.out, "");
  }
  EXPECT_TRUE(read_file(s.work() / "in.zpk") == expected) << "not the library's stream at level 6";
  const outcome d = run_zpk(s, {"d", "in.zpk", "out.bin"});
  expect_clean(d, 0);
  expect_transcript(d.out, "");
  EXPECT_TRUE(read_file(s.work() / "out.bin") == plain);
}

}  // namespace
}  // namespace zpk::cli_test
