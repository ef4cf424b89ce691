// The loader's unpacker (src/loader/zpk_load.c) against the library's unpack
// on the sample files packed at level 0: the loader built at -O2 and at -Os,
// each with the 32-, 24- and 20-bit table. Rates are MB (10^6 bytes) of plain
// data per second over the whole corpus.
//
//   zpk_loader_bench [ROUNDS [DIR]]     (default: 15 rounds, the corpus given
//                                        to CMake; ZPK_CORPUS_DIR overrides it)
//
// Every form first unpacks every file, and must give its bytes back. Then each
// round times one pass of every form over all the files in turn, so that the
// forms share every phase of a machine whose speed drifts; the table gives
// each form's median and best pass and its median against the library's.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codec.h"

#ifndef ZPK_CORPUS_DIR
#define ZPK_CORPUS_DIR ""
#endif

using load_fn = int (*)(const std::uint8_t*, std::size_t, std::uint8_t*, std::size_t, void*, std::size_t*);

// The builds of bench/CMakeLists.txt, each under its own name.
#define ZPK_LOADER_BUILDS(X) X(O2_32) X(O2_24) X(O2_20) X(Os_32) X(Os_24) X(Os_20)
#define ZPK_DECLARE(v) int zpk_load_##v(const std::uint8_t*, std::size_t, std::uint8_t*, std::size_t, void*, std::size_t*);
extern "C" {
ZPK_LOADER_BUILDS(ZPK_DECLARE)
}

namespace {

struct sample {
  std::string name;
  std::vector<std::uint8_t> plain;
  std::vector<std::uint8_t> packed;
};

struct form {
  std::string name;
  load_fn load;  // null: the library's unpack
  std::vector<double> seconds;
};

std::vector<std::uint8_t> read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// One pass of a form over every sample; false when a sample does not come
// back as it was packed.
bool unpack_all(const form& f, const std::vector<sample>& samples, std::vector<std::uint8_t>& out,
                std::vector<std::uint32_t>& table, bool check) {
  for (const sample& s : samples) {
    std::size_t declared = 0;
    bool ok = false;
    if (f.load == nullptr) {
      const zpk::unpack_result r = zpk::unpack(s.packed.data(), s.packed.size(), out.data(), out.size(), table.data());
      ok = r.st == zpk::status::ok;
      declared = r.bufall;
    } else {
      ok = f.load(s.packed.data(), s.packed.size(), out.data(), s.plain.size(), table.data(), &declared) == 0;
    }
    if (check && (!ok || declared != s.plain.size() || !std::equal(s.plain.begin(), s.plain.end(), out.begin()))) {
      std::fprintf(stderr, "%s: %s does not come back\n", f.name.c_str(), s.name.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  std::string dir = argc > 2 ? argv[2] : ZPK_CORPUS_DIR;
  if (argc <= 2 && std::getenv("ZPK_CORPUS_DIR") != nullptr) dir = std::getenv("ZPK_CORPUS_DIR");
  if (dir.empty() || !std::filesystem::is_directory(dir)) {
    std::fprintf(stderr, "no sample files at '%s'\n", dir.c_str());
    return 1;
  }
  std::vector<std::filesystem::path> paths;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.is_regular_file() && e.path().filename().string().rfind("README", 0) != 0) paths.push_back(e.path());
  std::sort(paths.begin(), paths.end());

  std::vector<std::uint32_t> table(zpk::htable_entries);
  std::vector<sample> samples;
  std::size_t largest = 0, total = 0;
  for (const auto& p : paths) {
    sample s{p.filename().string(), read_file(p), {}};
    if (s.plain.size() < zpk::min_plain_size) continue;
    s.packed.resize(zpk::pack_capacity(s.plain.size()));
    const zpk::pack_result r = zpk::pack(s.plain.data(), s.plain.size(), s.packed.data(), s.packed.size(), table.data());
    if (r.st != zpk::status::ok) return 1;
    s.packed.resize(r.packed_size);
    largest = std::max(largest, s.plain.size());
    total += s.plain.size();
    samples.push_back(std::move(s));
  }
  std::vector<std::uint8_t> out(zpk::unpack_capacity(static_cast<std::uint32_t>(largest)));

  std::vector<form> forms{{"library unpack", nullptr, {}}};
#define ZPK_FORM(v) forms.push_back({"loader -" #v, zpk_load_##v, {}});
  ZPK_LOADER_BUILDS(ZPK_FORM)
  for (form& f : forms) {
    std::replace(f.name.begin(), f.name.end(), '_', ' ');
    if (!unpack_all(f, samples, out, table, true)) return 1;
  }
  for (int r = 0; r < rounds; ++r) {
    for (form& f : forms) {
      const auto start = std::chrono::steady_clock::now();
      unpack_all(f, samples, out, table, false);
      f.seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
  }
  std::printf("%zu files, %zu bytes, %d rounds\n", samples.size(), total, rounds);
  std::printf("%-20s %12s %12s %10s\n", "form (table bits)", "median MB/s", "best MB/s", "of library");
  double library = 0;
  for (form& f : forms) {
    std::sort(f.seconds.begin(), f.seconds.end());
    const double median = static_cast<double>(total) / f.seconds[f.seconds.size() / 2] / 1e6;
    const double best = static_cast<double>(total) / f.seconds.front() / 1e6;
    if (f.load == nullptr) library = median;
    std::printf("%-20s %12.1f %12.1f %10.2f\n", f.name.c_str(), median, best, median / library);
  }
  return 0;
}
