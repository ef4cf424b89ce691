// In-process throughput of the codec: packing and unpacking every corpus file
// and the whole corpus, with the fast forms and the plain byte-at-a-time
// reference forms side by side in one run. Rates are MB (10^6 bytes) of plain
// data per second, both ways.
//
//   zpk_codec_bench [--zpk_corpus=DIR] [--zpk_mixed=1M,10M,...] [benchmark flags]
//   zpk_codec_bench --zpk_alternate=ROUNDS [--zpk_corpus=DIR]
//
// The corpus directory defaults to the one given to CMake (ZPK_CORPUS_DIR),
// and the environment variable ZPK_CORPUS_DIR overrides it. Without a corpus
// the run says so and measures 1 MB of synthetic mixed data instead.
// --zpk_mixed adds inputs of the synthetic mixed stream (mixed_data.h) of the
// given sizes, for the time-against-size table.
//
// Before anything is timed, every input is packed by both forms and the two
// packed streams must be identical, and both unpackers must give the input
// back from it; an input that fails is reported as an error, not timed.
//
// Useful flags: --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
// --benchmark_report_aggregates_only=true gives medians over interleaved
// repetitions, which the closing side-by-side table then uses.
//
// --zpk_alternate=ROUNDS measures the whole corpus only, without the library's
// loop: each round times one pass of every form in turn (fast pack, reference
// pack, fast unpack, reference unpack), so that the forms share every phase of
// a machine whose speed drifts by tens of percent over seconds; it prints the
// best and the median pass of each form and their ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "codec.h"
#include "mixed_data.h"

#ifndef ZPK_CORPUS_DIR
#define ZPK_CORPUS_DIR ""
#endif

namespace {

using pack_fn = zpk::pack_result (*)(const std::uint8_t*, std::size_t, std::uint8_t*, std::size_t,
                                     std::uint32_t*);
using unpack_fn = zpk::unpack_result (*)(const std::uint8_t*, std::size_t, std::uint8_t*,
                                         std::size_t, std::uint32_t*);

struct sample {
  std::string name;
  std::vector<std::uint8_t> plain;
  std::vector<std::uint8_t> packed;  // the reference packer's output
  std::string error;                 // why this input cannot be measured
};

// A benchmark input: one file, or the whole corpus with each file packed on
// its own, as the command would.
struct group {
  std::string name;
  std::vector<const sample*> members;
  std::size_t plain_bytes = 0;
  std::size_t packed_bytes = 0;
  std::size_t max_plain = 0;
  std::string error;
};

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Packs and unpacks the sample with both forms; the benchmark of a sample
// that fails reports the error instead of a rate.
void check_sample(sample& s) {
  if (s.plain.size() < zpk::min_plain_size) {
    s.error = "fewer than 8 bytes";
    return;
  }
  std::vector<std::uint32_t> table(zpk::htable_entries);
  std::vector<std::uint8_t> fast(zpk::pack_capacity(s.plain.size()));
  s.packed.resize(zpk::pack_capacity(s.plain.size()));
  const zpk::pack_result r = zpk::reference_pack(s.plain.data(), s.plain.size(), s.packed.data(),
                                                 s.packed.size(), table.data());
  const zpk::pack_result f =
      zpk::pack(s.plain.data(), s.plain.size(), fast.data(), fast.size(), table.data());
  if (r.st != zpk::status::ok || f.st != zpk::status::ok) {
    s.error = std::string("pack failed: ") + zpk::status_text(r.st != zpk::status::ok ? r.st : f.st);
    return;
  }
  s.packed.resize(r.packed_size);
  fast.resize(f.packed_size);
  if (fast != s.packed) {
    s.error = "fast packer output differs from the reference packer's";
    return;
  }
  std::vector<std::uint8_t> out(zpk::unpack_capacity(static_cast<std::uint32_t>(s.plain.size())));
  for (const unpack_fn unpack : {&zpk::reference_unpack, &zpk::unpack}) {
    const zpk::unpack_result u =
        unpack(s.packed.data(), s.packed.size(), out.data(), out.size(), table.data());
    if (u.st != zpk::status::ok || u.bufall != s.plain.size() || u.consumed != s.packed.size() ||
        !std::equal(s.plain.begin(), s.plain.end(), out.begin())) {
      s.error = unpack == &zpk::unpack ? "fast unpacker does not give the input back"
                                       : "reference unpacker does not give the input back";
      return;
    }
  }
}

group make_group(std::string name, const std::vector<const sample*>& members) {
  group g;
  g.name = std::move(name);
  g.members = members;
  for (const sample* s : members) {
    if (!s->error.empty() && g.error.empty()) g.error = s->name + ": " + s->error;
    g.plain_bytes += s->plain.size();
    g.packed_bytes += s->packed.size();
    g.max_plain = std::max(g.max_plain, s->plain.size());
  }
  return g;
}

void set_counters(benchmark::State& state, const group& g) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(g.plain_bytes));
  state.counters["MB"] = benchmark::Counter(static_cast<double>(g.plain_bytes) / 1e6,
                                            benchmark::Counter::kIsIterationInvariantRate);
  state.counters["packed%"] =
      benchmark::Counter(100.0 * static_cast<double>(g.packed_bytes) / static_cast<double>(g.plain_bytes));
}

void bench_pack(benchmark::State& state, const group* g, pack_fn pack) {
  if (!g->error.empty()) {
    state.SkipWithError(g->error.c_str());
    return;
  }
  std::vector<std::uint8_t> out(zpk::pack_capacity(g->max_plain));
  std::vector<std::uint32_t> table(zpk::htable_entries);
  for (auto _ : state) {
    for (const sample* s : g->members) {
      const zpk::pack_result r = pack(s->plain.data(), s->plain.size(), out.data(), out.size(), table.data());
      if (r.st != zpk::status::ok || r.packed_size != s->packed.size()) {
        state.SkipWithError("packed size changed between runs");
        return;
      }
    }
    benchmark::ClobberMemory();
  }
  set_counters(state, *g);
}

void bench_unpack(benchmark::State& state, const group* g, unpack_fn unpack) {
  if (!g->error.empty()) {
    state.SkipWithError(g->error.c_str());
    return;
  }
  std::vector<std::uint8_t> out(zpk::unpack_capacity(static_cast<std::uint32_t>(g->max_plain)));
  std::vector<std::uint32_t> table(zpk::htable_entries);
  for (auto _ : state) {
    for (const sample* s : g->members) {
      const zpk::unpack_result u = unpack(s->packed.data(), s->packed.size(), out.data(), out.size(), table.data());
      if (u.st != zpk::status::ok || u.bufall != s->plain.size()) {
        state.SkipWithError("unpacking failed between runs");
        return;
      }
    }
    benchmark::ClobberMemory();
  }
  set_counters(state, *g);
}

// Passes everything to the default display reporter and keeps the MB/s of
// each run, for a closing table of fast against reference per input.
class side_by_side : public benchmark::BenchmarkReporter {
 public:
  // order: the inputs in the order the table lists them.
  side_by_side(bool print, std::vector<std::string> order)
      : inner_(benchmark::CreateDefaultDisplayReporter()), print_(print), order_(std::move(order)) {}

  bool ReportContext(const Context& context) override {
    inner_->SetOutputStream(&GetOutputStream());
    inner_->SetErrorStream(&GetErrorStream());
    return inner_->ReportContext(context);
  }

  void ReportRuns(const std::vector<Run>& runs) override {
    inner_->ReportRuns(runs);
    for (const Run& run : runs) {
      // With repetitions, keep the median; without, the single run.
      const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.error_occurred || !(single || median)) continue;
      const std::string name = run.run_name.function_name;  // direction/form/input
      const std::size_t a = name.find('/');
      const std::size_t b = name.find('/', a + 1);
      if (a == std::string::npos || b == std::string::npos) continue;
      row& r = rows_[name.substr(b + 1)];
      const auto mb = run.counters.find("MB");
      const auto pct = run.counters.find("packed%");
      if (mb == run.counters.end()) continue;
      r.mbps[name.substr(0, b)] = mb->second.value;
      if (pct != run.counters.end()) r.packed_pct = pct->second.value;
    }
  }

  void Finalize() override {
    inner_->Finalize();
    if (!print_ || rows_.empty()) return;
    std::FILE* out = stdout;
    std::fflush(stdout);
    GetOutputStream().flush();
    std::fprintf(out,
                 "\nMB/s of plain data (10^6 bytes/s), fast form against the byte-at-a-time "
                 "reference, same run:\n");
    std::fprintf(out, "%-22s %8s %10s %10s %6s %10s %10s %6s\n", "input", "packed%", "pack fast",
                 "pack ref", "x", "unpk fast", "unpk ref", "x");
    for (const std::string& input : order_) {
      const auto found = rows_.find(input);
      if (found == rows_.end()) continue;  // filtered out, or failed
      const row& r = found->second;
      const double pf = get(r, "pack/fast"), pr = get(r, "pack/reference");
      const double uf = get(r, "unpack/fast"), ur = get(r, "unpack/reference");
      // A form that was filtered out shows as "-", and so does its ratio.
      const auto cell = [](double v, int width, int digits) {
        char text[32];
        if (v > 0) std::snprintf(text, sizeof text, "%*.*f", width, digits, v);
        else std::snprintf(text, sizeof text, "%*s", width, "-");
        return std::string(text);
      };
      std::fprintf(out, "%-22s %8.2f %s %s %s %s %s %s\n", input.c_str(), r.packed_pct, cell(pf, 10, 1).c_str(),
                   cell(pr, 10, 1).c_str(), cell(pf > 0 && pr > 0 ? pf / pr : 0.0, 6, 2).c_str(),
                   cell(uf, 10, 1).c_str(), cell(ur, 10, 1).c_str(),
                   cell(uf > 0 && ur > 0 ? uf / ur : 0.0, 6, 2).c_str());
    }
    std::fflush(out);
  }

 private:
  struct row {
    double packed_pct = 0;
    std::map<std::string, double> mbps;
  };
  static double get(const row& r, const std::string& key) {
    const auto it = r.mbps.find(key);
    return it == r.mbps.end() ? 0.0 : it->second;
  }

  benchmark::BenchmarkReporter* inner_;  // the library's own, never freed by us
  bool print_;
  std::map<std::string, row> rows_;
  std::vector<std::string> order_;
};

bool parse_size(std::string_view text, std::size_t& out) {
  std::size_t value = 0, i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + static_cast<std::size_t>(text[i] - '0');
  }
  const std::string_view suffix = text.substr(i);
  std::size_t scale = 1;
  if (suffix == "k" || suffix == "K") scale = 1000;
  else if (suffix == "M") scale = 1000000;
  else if (suffix == "G") scale = 1000000000;
  else if (!suffix.empty()) return false;
  out = value * scale;
  return i > 0 && out >= zpk::min_plain_size && out <= 0xffffffffu;
}

std::string size_name(std::size_t n) {
  if (n % 1000000000 == 0) return std::to_string(n / 1000000000) + "G";
  if (n % 1000000 == 0) return std::to_string(n / 1000000) + "M";
  if (n % 1000 == 0) return std::to_string(n / 1000) + "k";
  return std::to_string(n);
}

// Keeps the data alive for the whole run: benchmarks hold pointers into it.
std::vector<std::unique_ptr<sample>> samples;
std::vector<std::unique_ptr<group>> groups;

void register_group(group g) {
  groups.push_back(std::make_unique<group>(std::move(g)));
  const group* p = groups.back().get();
  const struct {
    const char* prefix;
    pack_fn pack;
    unpack_fn unpack;
  } forms[] = {{"fast", &zpk::pack, &zpk::unpack}, {"reference", &zpk::reference_pack, &zpk::reference_unpack}};
  for (const auto& f : forms) {
    benchmark::RegisterBenchmark(("pack/" + std::string(f.prefix) + "/" + p->name).c_str(), bench_pack, p,
                                 f.pack)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
  }
  for (const auto& f : forms) {
    benchmark::RegisterBenchmark(("unpack/" + std::string(f.prefix) + "/" + p->name).c_str(), bench_unpack,
                                 p, f.unpack)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
  }
}

// One timed pass of a form over every member of the group, in seconds.
double time_pack_pass(const group& g, pack_fn pack, std::vector<std::uint8_t>& out,
                      std::vector<std::uint32_t>& table) {
  const auto t0 = std::chrono::steady_clock::now();
  for (const sample* s : g.members) {
    benchmark::DoNotOptimize(pack(s->plain.data(), s->plain.size(), out.data(), out.size(), table.data()));
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double time_unpack_pass(const group& g, unpack_fn unpack, std::vector<std::uint8_t>& out,
                        std::vector<std::uint32_t>& table) {
  const auto t0 = std::chrono::steady_clock::now();
  for (const sample* s : g.members) {
    benchmark::DoNotOptimize(
        unpack(s->packed.data(), s->packed.size(), out.data(), out.size(), table.data()));
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int run_alternating(const group& g, int rounds) {
  if (!g.error.empty()) {
    std::fprintf(stderr, "zpk_codec_bench: %s\n", g.error.c_str());
    return 1;
  }
  std::vector<std::uint8_t> out(std::max(zpk::pack_capacity(g.max_plain),
                                         zpk::unpack_capacity(static_cast<std::uint32_t>(g.max_plain))));
  std::vector<std::uint32_t> table(zpk::htable_entries);
  // pack fast, pack reference, unpack fast, unpack reference
  std::vector<double> seconds[4];
  for (int r = 0; r < rounds; ++r) {
    seconds[0].push_back(time_pack_pass(g, &zpk::pack, out, table));
    seconds[1].push_back(time_pack_pass(g, &zpk::reference_pack, out, table));
    seconds[2].push_back(time_unpack_pass(g, &zpk::unpack, out, table));
    seconds[3].push_back(time_unpack_pass(g, &zpk::reference_unpack, out, table));
  }
  const double mb = static_cast<double>(g.plain_bytes) / 1e6;
  double best[4], median[4];
  for (int i = 0; i < 4; ++i) {
    best[i] = mb / *std::min_element(seconds[i].begin(), seconds[i].end());
    median[i] = mb / median_of(seconds[i]);
  }
  std::printf("%s, %.2f MB, %.2f %% packed, %d alternating rounds; MB/s of plain data:\n", g.name.c_str(), mb,
              100.0 * static_cast<double>(g.packed_bytes) / static_cast<double>(g.plain_bytes), rounds);
  std::printf("%-8s %10s %10s %6s %10s %10s %6s\n", "pass", "pack fast", "pack ref", "x", "unpk fast",
              "unpk ref", "x");
  std::printf("%-8s %10.1f %10.1f %6.2f %10.1f %10.1f %6.2f\n", "best", best[0], best[1], best[0] / best[1],
              best[2], best[3], best[2] / best[3]);
  std::printf("%-8s %10.1f %10.1f %6.2f %10.1f %10.1f %6.2f\n", "median", median[0], median[1],
              median[0] / median[1], median[2], median[3], median[2] / median[3]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string corpus = ZPK_CORPUS_DIR;
  if (const char* env = std::getenv("ZPK_CORPUS_DIR"); env != nullptr && *env != '\0') corpus = env;
  std::vector<std::size_t> mixed_sizes;
  bool console = true;
  int alternate_rounds = 0;

  // Take our own flags out before the library sees the rest.
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--zpk_corpus=")) {
      corpus = std::string(arg.substr(13));
      continue;
    }
    if (arg.starts_with("--zpk_mixed=")) {
      std::string_view list = arg.substr(12);
      while (!list.empty()) {
        const std::size_t comma = list.find(',');
        std::size_t n = 0;
        if (!parse_size(list.substr(0, comma), n)) {
          std::fprintf(stderr, "zpk_codec_bench: bad size in %s (8 bytes to 4G)\n", argv[i]);
          return 2;
        }
        mixed_sizes.push_back(n);
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
      }
      continue;
    }
    if (arg.starts_with("--zpk_alternate=")) {
      alternate_rounds = std::atoi(std::string(arg.substr(16)).c_str());
      if (alternate_rounds < 1) {
        std::fprintf(stderr, "zpk_codec_bench: %s: rounds must be 1 or more\n", argv[i]);
        return 2;
      }
      continue;
    }
    if (arg.starts_with("--benchmark_format=") && arg != "--benchmark_format=console") console = false;
    argv[kept++] = argv[i];
  }
  argc = kept;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;

  std::vector<const sample*> corpus_members;
  std::error_code ec;
  if (!corpus.empty() && std::filesystem::is_directory(corpus, ec)) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(corpus, ec)) {
      const std::string name = entry.path().filename().string();
      if (entry.is_regular_file() && !name.starts_with("README")) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& path : files) {
      auto s = std::make_unique<sample>();
      s->name = path.filename().string();
      s->plain = read_file(path);
      check_sample(*s);
      corpus_members.push_back(s.get());
      samples.push_back(std::move(s));
    }
  }
  if (corpus_members.empty()) {
    std::fprintf(stderr,
                 "zpk_codec_bench: no corpus files in '%s' (a clone without ../shared/corpus has "
                 "none; set ZPK_CORPUS_DIR or --zpk_corpus=DIR): corpus benchmarks skipped\n",
                 corpus.c_str());
    if (mixed_sizes.empty()) {
      std::fprintf(stderr, "zpk_codec_bench: measuring 1M of synthetic mixed data instead\n");
      mixed_sizes.push_back(1000000);
    }
  }
  if (alternate_rounds > 0) {
    if (corpus_members.empty()) return 1;
    return run_alternating(make_group("corpus", corpus_members), alternate_rounds);
  }
  for (const sample* s : corpus_members) register_group(make_group(s->name, {s}));
  if (!corpus_members.empty()) register_group(make_group("corpus", corpus_members));

  for (const std::size_t n : mixed_sizes) {
    auto s = std::make_unique<sample>();
    s->name = "mixed-" + size_name(n);
    s->plain = zpk::bench::make_mixed(n);
    check_sample(*s);
    register_group(make_group(s->name, {s.get()}));
    samples.push_back(std::move(s));
  }

  std::vector<std::string> order;
  for (const auto& g : groups) order.push_back(g->name);
  side_by_side reporter(console, std::move(order));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
