// Every file of the shared corpus through the command: packed to exactly the
// codec's stream with the exact report, unpacked to identical bytes, the two
// Done lines mirroring each other. Skipped when the corpus is missing.

#include <algorithm>
#include <string>
#include <vector>

#include "cli_helpers.h"

namespace zpk::cli_test {
namespace {

std::vector<fs::path> corpus_files() {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(corpus_dir(), ec))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

TEST(Corpus, EveryFileRoundTripsThroughTheCommand) {
  const std::vector<fs::path> files = corpus_files();
  if (files.empty()) GTEST_SKIP() << "no corpus at " << corpus_dir();
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    scratch s;
    const bytes plain = read_file(file);
    const bytes packed = reference_packed(plain);

    const outcome e = run_zpk(s, {"e", file.string(), "packed.zpk"});
    expect_clean(e, 0);
    expect_transcript(e.out, pack_transcript(file.string(), "packed.zpk", plain.size(), packed.size()));
    EXPECT_TRUE(read_file(s.work() / "packed.zpk") == packed) << "not the codec's stream";

    const outcome d = run_zpk(s, {"d", "packed.zpk", "unpacked.bin"});
    expect_clean(d, 0);
    expect_transcript(d.out, unpack_transcript("packed.zpk", "unpacked.bin", packed.size(),
                                               static_cast<std::uint32_t>(plain.size())));
    EXPECT_TRUE(read_file(s.work() / "unpacked.bin") == plain) << "round trip differs";
  }
}

// The main job of the README: the built zpk executable itself, a real x86
// binary, packed and unpacked to identical bytes.
TEST(Corpus, TheZpkExecutableItselfRoundTrips) {
  scratch s;
  const bytes plain = read_file(zpk_exe());
  ASSERT_GE(plain.size(), 8u);
  const outcome e = run_zpk(s, {"e", zpk_exe(), "zpk.zpk"});
  expect_clean(e, 0);
  const outcome d = run_zpk(s, {"d", "zpk.zpk", "zpk.out"});
  expect_clean(d, 0);
  EXPECT_TRUE(read_file(s.work() / "zpk.out") == plain);
}

}  // namespace
}  // namespace zpk::cli_test
