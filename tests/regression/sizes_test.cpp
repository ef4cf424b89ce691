// The packed size of each input at each level against the table sizes.tsv.
// Every test of the suite checks that a stream restores its input and is no
// larger than level 0's; only this one notices a search that packs worse than
// before, so any difference fails, a gain too: the table is then rewritten on
// purpose and the diff shows the change.
//
//   zpk_size_table_tests [GoogleTest options]   one test per row of the table
//   zpk_size_table_tests --rewrite TABLE        packs every input at its levels
//                                               and writes TABLE anew
//
// The inputs: every sample file at every level (the folder's README is no
// sample), and a generated input of three of the search's segments at levels
// 1, 4 and 6, where a segment's end shortens the window of the last trials.
// Rows of a sample file skip when the sample folder is missing.

#include <charconv>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <utility>

#include "helpers.h"

namespace zpk::test {
namespace {

struct row {
  std::string input;
  int level;
  std::size_t packed;
};

// Names the test's parameter in GoogleTest's output and in ctest's list.
void PrintTo(const row& r, std::ostream* os) { *os << r.input << " level " << r.level; }

constexpr const char* generated_name = "generated:3-segments-8MiB";
constexpr int generated_levels[] = {1, 4, 6};

bool is_sample(const std::filesystem::path& p) { return p.filename().string().rfind("README", 0) != 0; }

std::vector<std::string> sample_names() {
  std::vector<std::string> names;
  if (!std::filesystem::is_directory(corpus_dir())) return names;
  for (const auto& p : corpus_files())
    if (is_sample(p)) names.push_back(p.filename().string());
  return names;
}

// The inputs and levels that the table must hold, in its order.
std::vector<std::pair<std::string, int>> expected_rows(const std::vector<std::string>& samples) {
  std::vector<std::pair<std::string, int>> rows;
  for (const std::string& name : samples)
    for (int level = 0; level <= max_level; ++level) rows.emplace_back(name, level);
  for (int level : generated_levels) rows.emplace_back(generated_name, level);
  return rows;
}

const bytes& generated_input() {
  static const bytes data = several_segments_of_data(std::size_t{8} << 20);
  return data;
}

std::optional<bytes> input_named(const std::string& name) {
  if (name == generated_name) return generated_input();
  const std::filesystem::path p = corpus_dir() / name;
  if (!std::filesystem::is_regular_file(p)) return std::nullopt;
  return read_file(p);
}

// The packed size at a level, as the command packs: a buffer of the worst
// case, a table full of stale values. 0 when pack_level refuses.
std::size_t packed_size(const bytes& in, int level) {
  bytes out(worst_packed_size(in.size()));
  std::vector<std::uint32_t> table(htable_entries, 0xA5A5A5A5u);
  const pack_result r = pack_level(in.data(), in.size(), out.data(), out.size(), table.data(), level);
  return r.st == status::ok ? r.packed_size : 0;
}

// Lines "input<TAB>level<TAB>bytes"; '#' starts a comment line.
std::vector<row> read_table(const std::string& path, std::string& error) {
  std::ifstream f(path);
  if (!f) {
    error = "cannot read " + path;
    return {};
  }
  std::vector<row> rows;
  std::string line;
  for (int number = 1; std::getline(f, line); ++number) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    row r;
    std::string level, packed;
    if (!std::getline(fields, r.input, '\t') || !std::getline(fields, level, '\t') ||
        !std::getline(fields, packed) ||
        std::from_chars(level.data(), level.data() + level.size(), r.level).ec != std::errc{} ||
        std::from_chars(packed.data(), packed.data() + packed.size(), r.packed).ec != std::errc{}) {
      error = path + ":" + std::to_string(number) + ": not input<TAB>level<TAB>bytes: " + line;
      return {};
    }
    rows.push_back(r);
  }
  return rows;
}

std::string table_error;
const std::vector<row>& table_rows() {
  static const std::vector<row> rows = read_table(ZPK_SIZES_TABLE, table_error);
  return rows;
}

std::string signed_text(long long v) {
  char text[32];
  std::snprintf(text, sizeof text, "%+lld", v);
  return text;
}

class Sizes : public ::testing::TestWithParam<row> {};

TEST_P(Sizes, PackedSizeAsInTable) {
  const row& r = GetParam();
  const std::optional<bytes> in = input_named(r.input);
  if (!in) {
    if (!std::filesystem::is_directory(corpus_dir()))
      GTEST_SKIP() << "no sample files at " << corpus_dir() << " (they sit beside the project in CI)";
    FAIL() << r.input << " is in the table but not in " << corpus_dir();
  }
  const std::size_t got = packed_size(*in, r.level);
  ASSERT_NE(got, 0u) << "pack_level refused " << r.input << " at level " << r.level;
  const long long diff = static_cast<long long>(got) - static_cast<long long>(r.packed);
  EXPECT_EQ(got, r.packed) << r.input << " at level " << r.level << ": " << got << " bytes, the table has "
                           << r.packed << " (" << signed_text(diff) << " bytes); after a deliberate change, "
                           << "rewrite the table: cmake --build BUILD --target rewrite_sizes";
}

INSTANTIATE_TEST_SUITE_P(Table, Sizes, ::testing::ValuesIn(table_rows()),
                         [](const ::testing::TestParamInfo<row>& i) {
                           std::string name;
                           for (char c : i.param.input)
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name + "_level" + std::to_string(i.param.level);
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Sizes);

// The table holds a row for each sample file at each level and the generated
// input at its levels, each once: a new sample or a lost row fails here.
TEST(SizeTable, HasARowForEveryInputAndLevel) {
  ASSERT_TRUE(table_error.empty()) << table_error;
  std::map<std::pair<std::string, int>, int> seen;
  for (const row& r : table_rows()) ++seen[{r.input, r.level}];
  const std::vector<std::string> samples = sample_names();
  std::vector<std::string> faults;
  for (const auto& key : expected_rows(samples)) {
    const auto it = seen.find(key);
    if (it == seen.end()) faults.push_back("no row for " + key.first + " at level " + std::to_string(key.second));
    else if (it->second > 1) faults.push_back(key.first + " at level " + std::to_string(key.second) + " twice");
    if (it != seen.end()) seen.erase(it);
  }
  // Rows of sample files stay when the folder is missing; only generated
  // inputs and levels out of range can be stray then.
  for (const auto& [key, count] : seen)
    if (!samples.empty() || key.first == generated_name || key.second < 0 || key.second > max_level)
      faults.push_back("a row for " + key.first + " at level " + std::to_string(key.second) +
                       ", which is no input of the table");
  std::string all;
  for (const std::string& f : faults) all += "\n  " + f;
  EXPECT_TRUE(faults.empty()) << "the table " << ZPK_SIZES_TABLE << ":" << all
                              << "\nrewrite it: cmake --build BUILD --target rewrite_sizes";
  if (samples.empty()) GTEST_SKIP() << "no sample files at " << corpus_dir() << ": their rows are not checked";
}

// Packs every input at its levels on a few threads and writes the table; prints
// each row that changed and the totals over the sample files by level.
int rewrite(const std::string& path) {
  const std::vector<std::string> samples = sample_names();
  if (samples.empty()) {
    std::fprintf(stderr, "no sample files at %s: the table is left as it is\n", corpus_dir().string().c_str());
    return 1;
  }
  std::string error;
  std::map<std::pair<std::string, int>, std::size_t> old;
  for (const row& r : read_table(path, error)) old[{r.input, r.level}] = r.packed;

  const auto keys = expected_rows(samples);
  std::vector<std::size_t> sizes(keys.size());
  std::mutex m;
  std::size_t next = 0;
  // The slow rows first, so that the threads finish together.
  std::vector<std::size_t> order(keys.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return keys[a].second > keys[b].second; });
  auto work = [&] {
    for (;;) {
      std::size_t i;
      {
        std::lock_guard<std::mutex> lock(m);
        if (next == order.size()) return;
        i = order[next++];
      }
      const std::optional<bytes> in = input_named(keys[i].first);
      sizes[i] = in ? packed_size(*in, keys[i].second) : 0;
    }
  };
  generated_input();  // made once, before the threads share it
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back(work);
  for (auto& t : threads) t.join();

  std::ostringstream out;
  out << "# The packed size of every sample file at every level, and of a generated\n"
         "# input of three segments of the search at levels 1, 4 and 6, as\n"
         "# tests/regression/sizes_test.cpp checks them. Written by\n"
         "#\n"
         "#   cmake --build build --target rewrite_sizes\n"
         "#\n"
         "# after a deliberate change of the packed sizes; commit it with the change.\n"
         "# input\tlevel\tbytes\n";
  std::map<int, std::pair<long long, long long>> totals;  // level: old, new
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (sizes[i] == 0) {
      std::fprintf(stderr, "%s at level %d: not packed\n", keys[i].first.c_str(), keys[i].second);
      return 1;
    }
    out << keys[i].first << '\t' << keys[i].second << '\t' << sizes[i] << '\n';
    const auto it = old.find(keys[i]);
    if (it == old.end()) {
      std::printf("%s level %d: %zu (new row)\n", keys[i].first.c_str(), keys[i].second, sizes[i]);
    } else if (it->second != sizes[i]) {
      std::printf("%s level %d: %zu -> %zu (%s)\n", keys[i].first.c_str(), keys[i].second, it->second, sizes[i],
                  signed_text(static_cast<long long>(sizes[i]) - static_cast<long long>(it->second)).c_str());
    }
    if (keys[i].first != generated_name) {
      totals[keys[i].second].first += it == old.end() ? 0 : static_cast<long long>(it->second);
      totals[keys[i].second].second += static_cast<long long>(sizes[i]);
    }
  }
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << out.str();
  f.close();
  if (!f) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return 1;
  }
  std::printf("the %zu sample files by level, before and after:\n", samples.size());
  for (const auto& [level, t] : totals)
    std::printf("  level %d: %lld -> %lld (%s)\n", level, t.first, t.second, signed_text(t.second - t.first).c_str());
  std::printf("wrote %s\n", path.c_str());
  return 0;
}

}  // namespace
}  // namespace zpk::test

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--rewrite") return zpk::test::rewrite(argv[2]);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
