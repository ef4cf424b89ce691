// Every sample file whole through the searching packer at every level: the
// slow counterpart of the codec suite's corpus prefixes (the highest levels
// pack at well under 1 MB/s). One test per level, so that they run side by
// side. Skipped when the corpus is missing.

#include "helpers.h"

namespace zpk::test {
namespace {

class WholeCorpus : public ::testing::TestWithParam<int> {};

TEST_P(WholeCorpus, EveryFileRoundTrips) {
  if (!std::filesystem::is_directory(corpus_dir()))
    GTEST_SKIP() << "no sample files at " << corpus_dir() << " (they sit beside the project in CI)";
  std::size_t files = 0;
  for (const auto& path : corpus_files()) {
    const bytes data = read_file(path);
    if (data.size() < min_plain_size) continue;
    expect_round_trip_at_levels(data, path.filename().string(), GetParam(), GetParam());
    if (HasFatalFailure()) return;
    ++files;
  }
  EXPECT_GT(files, 0u) << "the sample folder holds no file to pack";
}

INSTANTIATE_TEST_SUITE_P(Levels, WholeCorpus, ::testing::Range(0, max_level + 1),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return "Level" + std::to_string(i.param);
                         });

}  // namespace
}  // namespace zpk::test
