// The searching packer, pack_level: at every level each stream decodes with
// both unpackers to exactly the input, is no larger than level 0's and is the
// same on every call; level 0 is pack itself. The inputs are built where a
// search can go wrong: the smallest sizes and the tail byte, runs on both
// sides of each length-code class, parses where a shorter run or a pair pays,
// and equal contexts of a token's two positions.

#include <algorithm>
#include <climits>
#include <tuple>

#include "helpers.h"

namespace zpk::test {
namespace {

bytes concat(bytes a, const bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

bytes random_bytes(std::size_t n, unsigned alphabet, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<unsigned> pick(0, alphabet - 1);
  bytes b(n);
  for (auto& v : b) v = static_cast<std::uint8_t>('a' + pick(rng));
  return b;
}

struct named_input {
  std::string name;
  bytes data;
};

void expect_every_level(const std::vector<named_input>& inputs) {
  for (const named_input& c : inputs) {
    expect_round_trip_at_levels(c.data, c.name);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// Inputs of 8 to 13 bytes, where the search has the fewest positions to move
// and the last token most often reaches the tail byte (00).
TEST(Levels, SmallestInputs) {
  expect_every_level({
      {"8 equal", repeat(0x41, 8)},
      {"9 equal", repeat(0x41, 9)},
      {"10 equal", repeat(0x41, 10)},
      {"8 distinct, pair over the tail", series(0x61, 8)},
      {"9 distinct", series(0x61, 9)},
      {"10 distinct, pair over the tail", series(0x61, 10)},
      {"8 distinct, the tail byte predicted", concat({0x00}, series(0x62, 7))},
      {"10 bytes, pair over the tail", hex("61 61 61 61 62 62 62 62 62 61")},
      {"10 bytes, last byte predicted", hex("61 61 61 61 62 62 62 62 62 62")},
      {"9 bytes, a literal-match ends on the last byte", hex("61 62 63 61 62 64 65 66 61")},
      {"8 alternating", text("abababab")},
      {"13 bytes, worst case", concat({0x61, 0x62, 0x63, 0x61}, series(0x64, 9))},
  });
}

// Runs whose extra lies on either side of each length-code class and of each
// extension byte: as a match token from position 3 to the end, as the run of
// a literal-match token, as the last run after distinct bytes (predicted
// from position 0) for the short ones, and inside data, followed by other
// bytes.
TEST(Levels, RunsAcrossLengthCodeBoundaries) {
  std::vector<named_input> inputs;
  for (const std::size_t n : {0u, 1u, 3u, 4u, 10u, 11u, 12u, 265u, 266u, 520u, 521u}) {
    const std::string extra = " of extra " + std::to_string(n);
    if (n + 4 >= min_plain_size) inputs.push_back({"match" + extra, repeat(0x41, n + 4)});
    if (n + 5 >= min_plain_size)
      inputs.push_back({"literal-match" + extra, concat({0x71}, repeat(0x78, n + 4))});
    // Eight distinct bytes: the run from position 0 stops one period on.
    if (n < 8) inputs.push_back({"last run" + extra, concat(series(0x61, 8), series(0x61, n + 1))});
    for (const std::size_t period : {1u, 2u, 3u}) {
      bytes b = random_bytes(11, 26, static_cast<std::uint32_t>(n * 7 + period));
      for (std::size_t i = 0; i < n + 2; ++i) b.push_back(static_cast<std::uint8_t>('A' + i % period));
      b = concat(b, random_bytes(9, 26, static_cast<std::uint32_t>(n)));
      inputs.push_back({"period " + std::to_string(period) + " inside data, run" + extra, b});
    }
  }
  expect_every_level(inputs);
}

// Inputs where a parse cheaper than the standard parse exists: a run cut short so
// that the next token finds a longer prediction or a cheaper length class, and
// a pair sent where a prediction holds. Found by an exhaustive search over
// small inputs; every level must still keep to level 0's size at most.
TEST(Levels, ShorterRunOrPairMayPay) {
  expect_every_level({
      {"match 2 cut to 1", text("abaababaab")},
      {"literal-match 4 cut to 0", text("aaaaabaaaaaabaaa")},
      {"literal-match 1 cut to 0", text("aabbbaaaabbbaaa")},
      {"pair where a match holds", text("aabaaababbaba")},
      {"pair where a prediction holds, ending on the last byte", text("bbbbbadcda")},
      {"match 1 cut to 0, longer runs follow", text("aabaaababaaababbbba")},
      {"match 1 cut to 0", text("bbabbbabaabbbbab")},
      {"match 2 cut to 1, then a match 4", text("abaababaabbaaabbba")},
      {"match 2 cut to 1, then a match 6", text("aaaabaabaaabaaabaa")},
      {"match 1 cut to 0, a match for a literal-match", text("aabaaabaaaa")},
      {"match 2 cut to 0", text("abbabbbbabbba")},
      {"literal-match 4 to 0 and a long match", text("aaaaabaaaaaabaaaaab")},
      {"match 2 cut to 1, no literal-match after", text("abaabababaababbbaab")},
      {"literal-match 2 cut to 0, three letters", text("bcbacabcbcbabcbaa")},
      {"match 2 cut to 1, matches only", text("abaababaabaabaaa")},
  });
}

// Three equal bytes: the context of p and of p + 1 is the same, so a
// literal-match token's second lookup reads the entry its first one has just
// stored, and a search that changes the token at p changes the prediction at
// p + 1.
TEST(Levels, EqualContextsOfAPositionAndTheNext) {
  expect_every_level({
      {"second lookup sees the first", concat({0x71}, repeat(0x78, 7))},
      {"three equal after a seen context", text("abcccabcccccabccc")},
      {"equal runs between other bytes", text("qxxxyxxxxzxxxqxxxx")},
      {"pairs of equal bytes", text("aabbaabbbaabbbbaaabbb")},
      {"every byte equal but one", concat(repeat(0x7A, 20), concat({0x41}, repeat(0x7A, 20)))},
  });
}

// Every size from 8 to 48 bytes over two and three letters: small enough that
// every token choice is close to the end of the stream.
TEST(Levels, EverySmallSize) {
  std::vector<named_input> inputs;
  for (std::size_t n = 8; n <= 48; ++n) {
    for (const unsigned alphabet : {2u, 3u}) {
      inputs.push_back({std::to_string(alphabet) + " letters",
                        random_bytes(n, alphabet, static_cast<std::uint32_t>(n * 10 + alphabet))});
    }
  }
  expect_every_level(inputs);
}

// The first 32 KiB of each sample file; the whole files are a large test
// (tests/large). The highest levels take the longest by far, so each level's
// files are split into groups, one test each, that run side by side.
constexpr int corpus_groups = 4;

class LevelCorpus : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(LevelCorpus, FirstBytesOfEveryFile) {
  const auto [level, group] = GetParam();
  if (!std::filesystem::is_directory(corpus_dir()))
    GTEST_SKIP() << "no sample files at " << corpus_dir() << " (they sit beside the project in CI)";
  const std::vector<std::filesystem::path> files = corpus_files();
  ASSERT_FALSE(files.empty()) << "the sample folder holds no file";
  constexpr std::size_t prefix = 32 * 1024;
  for (std::size_t i = static_cast<std::size_t>(group); i < files.size(); i += corpus_groups) {
    bytes data = read_file(files[i]);
    if (data.size() > prefix) data.resize(prefix);
    if (data.size() < min_plain_size) continue;
    expect_round_trip_at_levels(data, files[i].filename().string(), level, level);
    if (HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, LevelCorpus,
                         ::testing::Combine(::testing::Range(0, max_level + 1),
                                            ::testing::Range(0, corpus_groups)),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>>& i) {
                           return "Level" + std::to_string(std::get<0>(i.param)) + "Files" +
                                  std::to_string(std::get<1>(i.param) + 1) + "Of" +
                                  std::to_string(corpus_groups);
                         });

// Inputs for the checks that the stream depends on nothing but the input and
// the level.
std::vector<bytes> determinism_inputs() {
  bytes words;
  static const char* vocabulary[] = {"mov ", "eax, ", "ebx", "\n", "push ", "kernel_", "init", "; "};
  std::mt19937 rng(11);
  while (words.size() < 4096) {
    const char* w = vocabulary[rng() % std::size(vocabulary)];
    words.insert(words.end(), w, w + std::strlen(w));
  }
  return {text("aaaaabaaaaaabaaa"), text("aabaaababbaba"), random_bytes(2000, 3, 5), words};
}

TEST(Levels, SameInputAndLevelGiveTheSameBytes) {
  for (const bytes& in : determinism_inputs()) {
    for (int level = 0; level <= max_level; ++level) {
      SCOPED_TRACE("level " + std::to_string(level) + ", " + std::to_string(in.size()) + " bytes");
      const bytes first = pack_at_level(in, level);
      // Again, from a table of zeros instead of stale values.
      bytes again(worst_packed_size(in.size()));
      std::vector<std::uint32_t> table(htable_entries, 0);
      const pack_result r = pack_level(in.data(), in.size(), again.data(), again.size(), table.data(), level);
      ASSERT_EQ(r.st, status::ok);
      again.resize(r.packed_size);
      EXPECT_TRUE(first == again) << "two packings differ";
    }
  }
}

TEST(Levels, ThreadsPackingAtOnceGetTheSameBytes) {
  const std::vector<bytes> inputs = determinism_inputs();
  std::vector<std::vector<bytes>> expected;
  for (const bytes& in : inputs) {
    expected.emplace_back();
    for (int level = 0; level <= max_level; ++level) expected.back().push_back(pack_at_level(in, level));
  }
  // Each thread takes the levels in another order, so that different levels
  // run at the same moment.
  constexpr int threads = 4;
  std::vector<std::vector<std::vector<bytes>>> got(threads);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      got[t].assign(inputs.size(), std::vector<bytes>(max_level + 1));
      for (int k = 0; k <= max_level; ++k) {
        const int level = (k + 3 * t) % (max_level + 1);
        for (std::size_t i = 0; i < inputs.size(); ++i) got[t][i][level] = pack_at_level(inputs[i], level);
      }
    });
  }
  for (std::thread& th : pool) th.join();
  for (int t = 0; t < threads; ++t)
    for (std::size_t i = 0; i < inputs.size(); ++i)
      for (int level = 0; level <= max_level; ++level)
        EXPECT_TRUE(got[t][i][level] == expected[i][level])
            << "thread " << t << ", input " << i << ", level " << level;
}

// An input of two of the search's segments at level 1: the second starts from
// the table that the first leaves, with the tokens that the first's sweep
// left beyond its end. The stream must be smaller than level 0's (a segment
// that went wrong makes the final check refuse the search) and unpack with
// both unpackers; the large tests take more segments and levels.
TEST(Levels, TwoSegmentsAtTheLowestLevel) {
  const bytes in = several_segments_of_data(std::size_t{4} << 20);
  const bytes packed = pack_at_level(in, 1);
  EXPECT_LT(packed.size(), pack_fast(in).size()) << "the search gained nothing";
  expect_unpacks_to(packed, in);
}

// A progress report: what it was told. The search sees no result of it, so
// the stream cannot depend on it; the bytes are compared with and without.
struct progress_seen {
  std::vector<std::uint64_t> done;
  std::vector<std::uint64_t> total;
};

void note_progress(void* context, std::uint64_t done, std::uint64_t total) noexcept {
  auto& seen = *static_cast<progress_seen*>(context);
  seen.done.push_back(done);
  seen.total.push_back(total);
}

bytes pack_reporting(const bytes& in, int level, progress_seen& seen) {
  bytes out(worst_packed_size(in.size()));
  std::vector<std::uint32_t> table(htable_entries, 0xDEADBEEF);
  const pack_result r = pack_level(in.data(), in.size(), out.data(), out.size(), table.data(), level,
                                   progress{note_progress, &seen});
  EXPECT_EQ(r.st, status::ok);
  out.resize(r.packed_size);
  return out;
}

void expect_sound_report(const progress_seen& seen, std::size_t raw) {
  ASSERT_FALSE(seen.done.empty()) << "the search reported nothing";
  EXPECT_TRUE(std::is_sorted(seen.done.begin(), seen.done.end())) << "done fell";
  EXPECT_EQ(seen.done.back(), raw) << "the last report is not the whole input";
  EXPECT_TRUE(std::all_of(seen.total.begin(), seen.total.end(), [&](std::uint64_t t) { return t == raw; }))
      << "total is not the input's size";
}

TEST(Levels, ProgressReportChangesNoByte) {
  for (const bytes& in : determinism_inputs()) {
    for (int level = 0; level <= max_level; ++level) {
      SCOPED_TRACE("level " + std::to_string(level) + ", " + std::to_string(in.size()) + " bytes");
      progress_seen seen;
      EXPECT_TRUE(pack_reporting(in, level, seen) == pack_at_level(in, level)) << "the report changed the bytes";
      if (level == 0) {
        EXPECT_TRUE(seen.done.empty()) << "the standard packer has nothing to report";
      } else {
        expect_sound_report(seen, in.size());
      }
    }
  }
  // A null function is no report.
  const bytes in = determinism_inputs().back();
  bytes out(worst_packed_size(in.size()));
  std::vector<std::uint32_t> table(htable_entries);
  const pack_result r =
      pack_level(in.data(), in.size(), out.data(), out.size(), table.data(), max_level, progress{nullptr, nullptr});
  ASSERT_EQ(r.st, status::ok);
  out.resize(r.packed_size);
  EXPECT_TRUE(out == pack_at_level(in, max_level));
}

// Over several segments the report rises with each, so that a caller sees
// the search move on a large input.
TEST(Levels, ProgressRisesSegmentBySegment) {
  const bytes in = several_segments_of_data(std::size_t{4} << 20);
  progress_seen seen;
  EXPECT_TRUE(pack_reporting(in, 1, seen) == pack_at_level(in, 1)) << "the report changed the bytes";
  expect_sound_report(seen, in.size());
  EXPECT_GE(seen.done.size(), 2u) << "one report for the whole of a multi-segment input";
  EXPECT_TRUE(std::adjacent_find(seen.done.begin(), seen.done.end()) == seen.done.end())
      << "a report that told nothing new";
}

// Within one segment the report comes as the sweeps go, every few
// kilobytes, not only once the segment is done: on an input of one segment
// a caller would otherwise see nothing until the end.
TEST(Levels, ProgressMovesWithinASegment) {
  const bytes in = several_segments_of_data(std::size_t{128} << 10);
  for (const int level : {1, max_level}) {
    SCOPED_TRACE("level " + std::to_string(level));
    progress_seen seen;
    EXPECT_TRUE(pack_reporting(in, level, seen) == pack_at_level(in, level)) << "the report changed the bytes";
    expect_sound_report(seen, in.size());
    EXPECT_GE(seen.done.size(), in.size() / (16 << 10)) << "fewer than one report per 16 KiB";
    EXPECT_TRUE(std::adjacent_find(seen.done.begin(), seen.done.end()) == seen.done.end())
        << "a report that told nothing new";
  }
}

TEST(Levels, LevelsOutsideTheRangeAreRefused) {
  const bytes in = text("she sells sea shells");
  std::vector<std::uint32_t> table(htable_entries);
  bytes out(pack_capacity(in.size()));
  for (const int level : {-1, max_level + 1, 10, INT_MIN, INT_MAX}) {
    EXPECT_EQ(pack_level(in.data(), in.size(), out.data(), out.size(), table.data(), level).st,
              status::bad_level)
        << level;
  }
}

// The refusals of pack, at every level: under 8 bytes, more than the 32-bit
// declared size holds (refused before a byte is read, so a huge size needs no
// buffer), and a capacity below the worst case even where the stream would
// fit, since a caller sizes its buffer before it knows the result.
TEST(Levels, RefusalsAsForPack) {
  std::vector<std::uint32_t> table(htable_entries);
  bytes out(2048);
  const bytes seven(7, 0x61);
  const std::vector<bytes> fitting = {repeat(0x61, 8), series(0x61, 13), repeat(0x00, 1000),
                                      random_bytes(1000, 2, 3)};
  for (int level = 0; level <= max_level; ++level) {
    SCOPED_TRACE("level " + std::to_string(level));
    for (std::size_t n = 0; n < min_plain_size; ++n)
      EXPECT_EQ(pack_level(seven.data(), n, out.data(), out.size(), table.data(), level).st, status::too_small)
          << n;
    if constexpr (sizeof(std::size_t) > 4) {
      EXPECT_EQ(pack_level(seven.data(), std::size_t{1} << 32, out.data(), out.size(), table.data(), level).st,
                status::too_large);
    }
    for (const bytes& in : fitting) {
      const std::size_t worst = worst_packed_size(in.size());
      EXPECT_EQ(pack_level(in.data(), in.size(), out.data(), worst - 1, table.data(), level).st, status::no_room)
          << in.size();
      EXPECT_EQ(pack_level(in.data(), in.size(), out.data(), worst, table.data(), level).st, status::ok)
          << in.size();
    }
  }
}

// Inputs with a parse provably cheaper than the standard parse: the stream of that
// parse, worked out by hand from the token costs, decodes to the input and is
// smaller than level 0's. (The tail byte plays no part: each parse ends at the
// last input byte.)
struct cheaper_parse {
  const char* name;
  bytes input;
  const char* stream;
};

const std::vector<cheaper_parse>& cheaper_parses() {
  static const std::vector<cheaper_parse> cases = {
      // Standard parse: match of extra 2 at 3 (5 bits), literal-match of extra 0 at 6
      // (3 bits), pair over 8 and 9 (1 bit): 9 bits and 3 plain bytes, 13
      // bytes. Cut to extra 1, the match ends at 4; the context "ab" of 5 has
      // not been seen, so 5 is predicted from position 0 and a match of extra
      // 4 covers 5 to 9: 5 + 8 bits, no plain byte, 10 bytes.
      {"match 2 cut to 1", text("abaababaab"), "00 0A 00 00 00 61 62 61 E7 03"},
      // Standard parse: match 1 at 3, literal-match 4 at 5 (8 bits for 6 bytes), then
      // a pair and a match 2: 19 bits and 3 plain bytes, 14 bytes. With the
      // literal-match cut to extra 0 (3 bits), the fresh context "ba" of 7
      // predicts position 0 and one match of extra 8 covers 7 to 15: 16 bits
      // and 1 plain byte, 12 bytes.
      {"literal-match 4 cut to 0", text("aaaaabaaaaaabaaa"), "00 10 00 00 00 61 61 61 27 62 3F 00"},
      // Standard parse: match 1, match 0, literal-match 0, pair, match 0, match 0,
      // and a pair over 12 and the tail: 19 bits and 5 plain bytes, 16 bytes.
      // Match 0 at 3, match 3 at 4 and a pair over 8 and 9 (which enters
      // "ba" at 8), then match 0 at 10: 11 is predicted from 8, but its run
      // would stop there and leave 12 to a token over the tail. A pair over
      // 11 and 12 in place of that match ends the stream at the last byte:
      // 13 bits and 4 plain bytes, 14 bytes.
      {"pair where a match holds", text("aabaaababbaba"), "00 0D 00 00 00 61 61 62 7B 06 62 62 62 61"},
  };
  return cases;
}

TEST(Levels, CheaperParsesOfCraftedInputsExist) {
  for (const cheaper_parse& c : cheaper_parses()) {
    SCOPED_TRACE(c.name);
    const bytes stream = hex(c.stream);
    expect_unpacks_to(stream, c.input);
    EXPECT_LT(stream.size(), pack_fast(c.input).size());
  }
}

// The highest level finds a stream smaller than level 0's for each input
// above.
TEST(Levels, HighestLevelFindsACheaperParse) {
  for (const cheaper_parse& c : cheaper_parses()) {
    SCOPED_TRACE(c.name);
    const std::size_t level0 = pack_fast(c.input).size();
    const bytes searched = pack_at_level(c.input, max_level);
    EXPECT_LT(searched.size(), level0) << "a parse of " << hex(c.stream).size() << " bytes exists";
    expect_unpacks_to(searched, c.input);
  }
}

// Inputs where no token changed by itself pays, though a parse smaller by a
// byte exists (found by an exact search over every parse, which gives the
// size below): level 9 reaches it by re-coding a stretch of tokens as a
// whole, and so must give exactly that size; the sweeps of every other level
// stop a byte above it (or reach it, for the first, at level 2, whose sweep
// starts from another parse).
TEST(Levels, HighestLevelReachesWhatOnlyAWholeStretchGives) {
  const struct {
    const char* name;
    bytes input;
    std::size_t smallest;
    std::size_t by_single_changes;
  } cases[] = {
      {"two letters, 107 bytes",
       text("bbaaabaababaaababbbbababbbbaaabaabbabbababaabaaaaaabbbbaaabbbabbbaabaabbbabbbbabbbbbbaaaabbababab"
            "babababaaa"),
       70, 71},
      {"two letters, 111 bytes",
       text("abaabababbbbabbabaabbababbaaabbbbaabaababbbbababababbabbbbbaabbbaabaabbaaabaaaabaabbaaabaaaabbbaba"
            "bababbababbab"),
       62, 63},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bytes searched = pack_at_level(c.input, max_level);
    EXPECT_EQ(searched.size(), c.smallest);
    expect_unpacks_to(searched, c.input);
    EXPECT_EQ(pack_at_level(c.input, max_level - 1).size(), c.by_single_changes);
  }
}

}  // namespace
}  // namespace zpk::test
