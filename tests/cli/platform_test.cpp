// The command's system helpers (platform.h) on real files: names in UTF-8
// through the conversions and the system's calls, 64-bit lengths, and file
// identity through links and spellings, on whatever system runs the tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "cli_helpers.h"
#include "platform.h"

namespace zpk::cli_test {
namespace {

using zpk::cli::file_identity;

// ---------------------------------------------------------------------------
// UTF-8 and UTF-16.

struct conversion_case {
  const char* name;
  std::string utf8;
  std::u16string utf16;
};

void PrintTo(const conversion_case& c, std::ostream* os) { *os << c.name; }

class Conversion : public ::testing::TestWithParam<conversion_case> {};

TEST_P(Conversion, BothWays) {
  const conversion_case& c = GetParam();
  EXPECT_EQ(zpk::cli::utf16_of(c.utf8), c.utf16);
  EXPECT_EQ(zpk::cli::utf8_of(c.utf16), c.utf8);
}

INSTANTIATE_TEST_SUITE_P(
    Platform, Conversion,
    ::testing::Values(
        conversion_case{"Ascii", "in.bin", u"in.bin"},
        conversion_case{"Empty", "", u""},
        conversion_case{"Japanese", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt", u"\u65E5\u672C\u8A9E.txt"},
        conversion_case{"Cyrillic", "\xD0\xBF\xD0\xB0\xD0\xBA\xD0\xB5\xD1\x82.zpk",
                        u"\u043F\u0430\u043A\u0435\u0442.zpk"},
        // Beyond the basic plane: a surrogate pair, four bytes.
        conversion_case{"SurrogatePair", "a\xF0\x9F\x93\xA6", u"a\xD83D\xDCE6"},
        // The ends of each sequence length.
        conversion_case{"Boundaries", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF",
                        u"\x007F\x0080\x07FF\x0800\xFFFF\xDBFF\xDFFF"},
        // An unpaired surrogate, which a Windows name may hold, as its three bytes.
        conversion_case{"LoneHighSurrogate", "x\xED\xA0\xBDy", u"x\xD83Dy"},
        conversion_case{"LoneLowSurrogateAtEnd", "x\xED\xB3\xA6", u"x\xDCE6"}),
    [](const ::testing::TestParamInfo<conversion_case>& i) { return std::string(i.param.name); });

// Bytes that are no UTF-8 become U+FFFD each, and nothing after them is lost.
TEST(Platform, InvalidUtf8BecomesReplacementCharacters) {
  EXPECT_EQ(zpk::cli::utf16_of("a\x80z"), u"a\xFFFDz");
  EXPECT_EQ(zpk::cli::utf16_of("\xC0\xAF"), u"\xFFFD\xFFFD");           // an overlong '/'
  EXPECT_EQ(zpk::cli::utf16_of("\xE6\x97"), u"\xFFFD\xFFFD");           // cut short
  EXPECT_EQ(zpk::cli::utf16_of("\xF4\x90\x80\x80"), u"\xFFFD\xFFFD\xFFFD\xFFFD");  // above U+10FFFF
  EXPECT_EQ(zpk::cli::utf16_of("\xFF" "e"), u"\xFFFD" "e");
}

// ---------------------------------------------------------------------------
// Files.

// Lengths past 2 and 4 GiB, where a 32-bit long would wrap (Windows).
TEST(Platform, LengthsAreSixtyFourBits) {
  scratch s;
  for (const std::uint64_t size : {3ULL << 30, (1ULL << 32) + 7, 5ULL << 30}) {
    SCOPED_TRACE(size);
    const fs::path p = s.work() / "sized.bin";
    write_file(p, {});
    fs::resize_file(p, size);
    std::FILE* f = zpk::cli::open_file(p.string().c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(zpk::cli::tell_stream(f), 0);
    zpk::cli::seek_stream(f, 0, SEEK_END);
    EXPECT_EQ(zpk::cli::tell_stream(f), static_cast<std::int64_t>(size));
    zpk::cli::seek_stream(f, static_cast<std::int64_t>(size) - 5, SEEK_SET);
    EXPECT_EQ(zpk::cli::tell_stream(f), static_cast<std::int64_t>(size) - 5);
    std::fclose(f);
  }
}

// A UTF-8 name outside any ANSI code page is created and opened under
// exactly that name.
TEST(Platform, OpensUtf8Names) {
  scratch s;
  const std::string name =
      "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E-\xD0\xBF\xD0\xB0\xD0\xBA\xD0\xB5\xD1\x82.bin";
  const std::string full = utf8_string(s.work() / utf8_path(name));
  std::FILE* f = zpk::cli::open_file(full.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite("abc", 3, 1, f), 1u);
  std::fclose(f);
  ASSERT_TRUE(fs::exists(s.work() / utf8_path(name)));
  EXPECT_TRUE(read_file(s.work() / utf8_path(name)) == text("abc"));
  f = zpk::cli::open_file(full.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  int entries = 0;
  for (const auto& e : fs::directory_iterator(s.work())) {
    ++entries;
    EXPECT_EQ(utf8_string(e.path().filename()), name);
  }
  EXPECT_EQ(entries, 1);
}

// One file is one identity through a hard link, other spellings and its open
// stream; another file with the same bytes is another; a directory says so;
// a missing name is unknown and the same as nothing.
TEST(Platform, FileIdentity) {
  scratch s;
  write_file(s.work() / "a.bin", text("same bytes"));
  write_file(s.work() / "b.bin", text("same bytes"));
  fs::create_hard_link(s.work() / "a.bin", s.work() / "hard.bin");
  fs::create_directory(s.work() / "sub");
  const std::string a = utf8_string(s.work() / "a.bin");
  std::FILE* f = zpk::cli::open_file(a.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  const file_identity open_a = zpk::cli::identify(f);
  std::fclose(f);
  ASSERT_TRUE(open_a.known);
  EXPECT_FALSE(open_a.directory);
  for (const fs::path& other :
       {s.work() / "a.bin", s.work() / "hard.bin", s.work() / "sub" / ".." / "a.bin"}) {
    SCOPED_TRACE(other.string());
    EXPECT_TRUE(zpk::cli::same_file(open_a, zpk::cli::identify(utf8_string(other).c_str())));
  }
  EXPECT_FALSE(zpk::cli::same_file(open_a, zpk::cli::identify(utf8_string(s.work() / "b.bin").c_str())));
  const file_identity dir = zpk::cli::identify(utf8_string(s.work() / "sub").c_str());
  EXPECT_TRUE(dir.known);
  EXPECT_TRUE(dir.directory);
  const file_identity missing = zpk::cli::identify(utf8_string(s.work() / "missing.bin").c_str());
  EXPECT_FALSE(missing.known);
  EXPECT_FALSE(zpk::cli::same_file(missing, missing));
}

}  // namespace
}  // namespace zpk::cli_test
