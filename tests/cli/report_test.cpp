// The packing report's arithmetic and rating, straight from src/report.h.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "report.h"

namespace zpk::cli {
namespace {

// A percentage and the whole text expected for it, closing bracket and newline included, since
// complete strings are compared.
struct rating_row {
  std::uint64_t percent;
  const char* text;
};

// Both sides of every boundary of the rating table, and the ends.
constexpr rating_row kRatings[] = {
    {0, "excellent compression)\n"},   {9, "excellent compression)\n"},
    {10, "very good compression)\n"},  {19, "very good compression)\n"},
    {20, "quite good compression)\n"}, {39, "quite good compression)\n"},
    {40, "normal compression)\n"},     {59, "normal compression)\n"},
    {60, "quite low compression)\n"},  {89, "quite low compression)\n"},
    {90, "very low compression)\n"},   {99, "very low compression)\n"},
    {100, "very poor compression)\n"}, {187, "very poor compression)\n"},
};

// GoogleTest finds this by argument-dependent lookup when it describes the parameter. Without it
// the struct would be dumped as raw bytes, pointer included.
void PrintTo(const rating_row& r, std::ostream* os) { *os << r.percent; }

class Rating : public ::testing::TestWithParam<rating_row> {};

TEST_P(Rating, PicksTheFirstRowThatFits) {
  // STREQ compares the characters; EXPECT_EQ on two const char* would compare addresses.
  EXPECT_STREQ(rating_text(GetParam().percent), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Boundaries, Rating, ::testing::ValuesIn(kRatings),
                         [](const ::testing::TestParamInfo<rating_row>& i) {
                           // Test names must be unique within the suite, so a percentage may stand
                           // in kRatings only once.
                           return "Percent" + std::to_string(i.param.percent);
                         });

// Formats to four decimals so that the tests compare text and not doubles: 124 * 8 / 200 gives
// 4.9600.
std::string bpb_text(std::uint64_t packed, std::uint64_t raw) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.4f", bits_per_byte(packed, raw));
  return buf;
}

// Two worked examples: 200 bytes into 124, 500 into 20.
TEST(Report, TwoHundredIntoOneHundredTwentyFour) {
  EXPECT_EQ(bpb_text(124, 200), "4.9600");
  EXPECT_EQ(percent_of(124, 200), 62u);
  EXPECT_STREQ(rating_text(percent_of(124, 200)), "quite low compression)\n");
}

TEST(Report, FiveHundredIntoTwenty) {
  EXPECT_EQ(bpb_text(20, 500), "0.3200");
  EXPECT_EQ(percent_of(20, 500), 4u);
  EXPECT_STREQ(rating_text(percent_of(20, 500)), "excellent compression)\n");
}

TEST(Report, PercentRoundsDown) {
  // 19900 / 200 is 99.5 and loses its fraction, so it does not reach the row for 100.
  EXPECT_EQ(percent_of(199, 200), 99u);
  EXPECT_EQ(percent_of(200, 200), 100u);
  EXPECT_EQ(percent_of(15, 8), 187u);
  EXPECT_EQ(percent_of(9, 100), 9u);
  EXPECT_EQ(percent_of(99999, 1000000), 9u);
}

// The product is formed in 64 bits: no wrap for the largest sizes.
TEST(Report, LargestSizesDoNotWrap) {
  const std::uint64_t raw = 4294967295u;
  // This is 4563402757, already past 32 bits; 100 times it over raw is 106.25.
  const std::uint64_t worst = raw + 6 + (raw + 3) / 16;
  EXPECT_EQ(percent_of(worst, raw), 106u);
  EXPECT_EQ(percent_of(raw, raw), 100u);
  EXPECT_EQ(percent_of(raw / 10, raw), 9u);
  EXPECT_EQ(bpb_text(raw, raw), "8.0000");
}

// These are checked at compile time, which also requires both functions to stay constexpr.
static_assert(percent_of(124, 200) == 62);
static_assert(rating_text(9)[0] == 'e' && rating_text(10)[0] == 'v');

}  // namespace
}  // namespace zpk::cli
