// Writes the seed inputs of the fuzz targets, at build or test time, so that
// no binary seeds live in the repository:
//
//   zpk_make_seeds OUT_DIR [CORPUS_DIR]
//
// OUT_DIR/plain holds inputs for the round-trip target, each a level byte and
// then the data: small synthetic inputs that reach each token kind, the
// length-code classes, the tail byte and parses where a search pays, and
// slices of the sample files when CORPUS_DIR is given and exists; the seeds
// take the levels in turn.
// OUT_DIR/packed holds inputs for the unpack and differential targets: the
// packed form of every plain seed, cut and altered copies of some of them, and
// hand-made streams on both sides of each damage limit.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "codec.h"

namespace {

namespace fs = std::filesystem;
using bytes = std::vector<std::uint8_t>;

bytes repeat(std::uint8_t v, std::size_t n) { return bytes(n, v); }

bytes text(const char* s) { return bytes(s, s + std::char_traits<char>::length(s)); }

bytes concat(bytes a, const bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A fixed sequence, so that the seeds are the same on every run.
struct xorshift {
  std::uint64_t s;
  std::uint8_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return static_cast<std::uint8_t>(s >> 24);
  }
};

bytes noise(std::size_t n, std::uint64_t seed) {
  xorshift g{seed};
  bytes b(n);
  for (auto& v : b) v = g.next();
  return b;
}

// Literals, short repeats and long runs in turn: every token kind and every
// length-code class within a few kilobytes.
bytes mixture(std::size_t n, std::uint64_t seed) {
  xorshift g{seed};
  bytes b;
  while (b.size() < n) {
    const unsigned kind = g.next() % 4;
    const std::size_t len = 1 + g.next() % (kind == 3 ? 255 : 24);
    for (std::size_t i = 0; i < len; ++i) {
      if (kind == 0 || b.size() < 8)
        b.push_back(g.next());
      else if (kind == 1)
        b.push_back(static_cast<std::uint8_t>('a' + g.next() % 4));
      else
        b.push_back(b[b.size() - (kind == 2 ? 4 : 1)]);
    }
  }
  b.resize(n);
  return b;
}

bytes read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool write_file(const fs::path& p, const bytes& b) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  out.close();
  if (!out) std::fprintf(stderr, "cannot write %s\n", p.string().c_str());
  return static_cast<bool>(out);
}

bytes pack(const bytes& plain) {
  std::vector<std::uint32_t> table(zpk::htable_entries);
  bytes out(zpk::pack_capacity(plain.size()));
  const zpk::pack_result r = zpk::pack(plain.data(), plain.size(), out.data(), out.size(), table.data());
  if (r.st != zpk::status::ok) return {};
  out.resize(r.packed_size);
  return out;
}

// A header with the given declared size and the three plain bytes 61 61 61.
bytes header(std::uint32_t bufall) {
  return {0, static_cast<std::uint8_t>(bufall), static_cast<std::uint8_t>(bufall >> 8),
          static_cast<std::uint8_t>(bufall >> 16), static_cast<std::uint8_t>(bufall >> 24), 0x61, 0x61,
          0x61};
}

// Hand-made streams at the edges of the damage rule, each with its neighbour
// on the other side of the edge.
std::vector<std::pair<std::string, bytes>> edge_streams() {
  std::vector<std::pair<std::string, bytes>> v;
  // Declared size 4: one match token whose run fills the room exactly
  // (positions up to 4 + 65,535), and one byte more. Its eight flag bits use
  // up flag byte 0, so the next flag byte (00) comes before the extension
  // bytes: 65,536 = 11 + 256 * 255 + 245.
  bytes fill = concat(header(4), {0xFF, 0x00});
  fill.insert(fill.end(), 256, 0xFF);
  v.push_back({"edge-run-fills-room", concat(fill, {0xF5})});
  v.push_back({"edge-run-one-past-room", concat(fill, {0xF6})});
  // The eighth flag bit loads the next flag byte at once: without that byte
  // the stream is damaged, even though no further bit is needed.
  v.push_back({"edge-last-flag-byte", concat(header(8), {0x1F, 0x00})});
  v.push_back({"edge-last-flag-byte-missing", concat(header(8), {0x1F})});
  // A pair token that finds no plain byte, and one that crosses the declared end.
  v.push_back({"edge-pair-no-literal", bytes{0x00, 0x05, 0x00, 0x00, 0x00, 0x41, 0x42, 0x43, 0x00}});
  v.push_back({"edge-pair-crosses-end", bytes{0x00, 0x04, 0x00, 0x00, 0x00, 0x41, 0x42, 0x43, 0x00, 0x44, 0x45}});
  // Declared sizes 0 to 3 with the shortest stream: no token is decoded.
  for (std::uint8_t n = 0; n < 4; ++n) {
    bytes b = header(n);
    b.push_back(0);
    v.push_back({"edge-declared-" + std::to_string(n), b});
  }
  // The largest declared size with a tiny body, and with a long run that
  // stops when the stream ends.
  v.push_back({"edge-declared-max", concat(header(0xFFFFFFFF), {0x00})});
  bytes chain = concat(header(0xFFFFFFFF), {0xFF, 0x00});
  chain.insert(chain.end(), 64, 0xFF);
  v.push_back({"edge-declared-max-open-run", chain});
  v.push_back({"edge-declared-max-closed-run", concat(chain, {0x00})});
  // The header checks.
  v.push_back({"edge-eight-bytes", header(8)});
  v.push_back({"edge-method-1", bytes{0x01, 0x08, 0x00, 0x00, 0x00, 0x61, 0x61, 0x61, 0x1F, 0x00}});
  v.push_back({"edge-empty", {}});
  // Tokens that read the table: an unseen context predicts position 0, and a
  // run does not enter its later positions.
  v.push_back({"edge-unseen-context", bytes{0x00, 0x05, 0x00, 0x00, 0x00, 0x41, 0x42, 0x43, 0x01, 0x44}});
  v.push_back({"edge-run-leaves-table", bytes{0x00, 0x08, 0x00, 0x00, 0x00, 0x61, 0x62, 0x61, 0x6F, 0x00}});
  return v;
}

// Streams whose last run ends right at the end of the output room, or just
// short of it or past it: the edge where a fast copy that writes beyond the
// end of a run must stop. Periodic data packs into a few literals and one run
// to its end copied from position 0, one period behind (3 and 4 bytes for the
// periods 1 and 2, whose first lookups come later); a declared size set
// 65,536 - k below the data's length makes that run end k bytes inside the
// room (k = -1: one byte past it).
std::vector<std::pair<std::string, bytes>> room_edge_streams() {
  std::vector<std::pair<std::string, bytes>> v;
  constexpr std::size_t length = 70000;
  for (const std::size_t period : {1, 2, 3, 8, 16, 17, 40}) {
    bytes data(length);
    for (std::size_t i = 0; i < length; ++i) data[i] = static_cast<std::uint8_t>('A' + i % period);
    const bytes packed = pack(data);
    if (packed.empty()) continue;
    for (const int k : {-1, 0, 1, 7, 15, 16}) {
      bytes b = packed;
      const auto bufall = static_cast<std::uint32_t>(static_cast<long>(length) - 65536 + k);
      for (int i = 0; i < 4; ++i) b[1 + i] = static_cast<std::uint8_t>(bufall >> (8 * i));
      v.push_back({"edge-room-period-" + std::to_string(period) + "-k" + std::to_string(k), b});
    }
  }
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: zpk_make_seeds OUT_DIR [CORPUS_DIR]\n");
    return 2;
  }
  const fs::path out = argv[1];
  std::error_code ec;
  fs::remove_all(out, ec);
  fs::create_directories(out / "plain");
  fs::create_directories(out / "packed");

  std::vector<std::pair<std::string, bytes>> plain = {
      {"equal-8", repeat('a', 8)},       {"equal-15", repeat('a', 15)},
      {"equal-269", repeat('a', 269)},   {"equal-270", repeat('a', 270)},
      {"equal-528", repeat('a', 528)},   {"shells", text("she sells sea shells")},
      {"alternate-8", text("abababab")}, {"alternate-16", text("abababababababab")},
      {"second-lookup", text("qxxxxxxx")}, {"distinct-8", text("abcdefgh")},
      {"distinct-9", text("abcdefghi")}, {"worst-13", text("abcadefghijkl")},
      {"tail-pair", text("aaaabbbbba")},
      // Cheaper than the greedy parse: a match cut short, a literal-match
      // cut to run extra 0, a pair where a prediction holds.
      {"cut-match", text("abaababaab")},   {"cut-literal-match", text("aaaaabaaaaaabaaa")},
      {"pair-for-match", text("aabaaababbaba")},
  };
  bytes ascending(256);
  for (std::size_t i = 0; i < ascending.size(); ++i) ascending[i] = static_cast<std::uint8_t>(i);
  plain.push_back({"ascending", ascending});
  plain.push_back({"noise-1000", noise(1000, 1)});
  plain.push_back({"noise-4096", noise(4096, 2)});
  plain.push_back({"mixture-2048", mixture(2048, 3)});
  plain.push_back({"mixture-16384", mixture(16384, 4)});

  std::size_t corpus_files = 0;
  if (argc == 3 && fs::is_directory(argv[2], ec)) {
    std::vector<fs::path> files;
    for (const fs::directory_entry& e : fs::directory_iterator(argv[2])) {
      if (e.is_regular_file()) files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& f : files) {
      const bytes whole = read_file(f);
      const std::size_t slices[][2] = {{0, 256}, {0, 4096}, {whole.size() / 2, 16384}};
      for (const auto& s : slices) {
        if (s[0] >= whole.size()) continue;
        const std::size_t len = std::min(s[1], whole.size() - s[0]);
        plain.push_back({"corpus-" + f.filename().string() + "-" + std::to_string(s[0]) + "-" +
                             std::to_string(len),
                         bytes(whole.begin() + static_cast<std::ptrdiff_t>(s[0]),
                               whole.begin() + static_cast<std::ptrdiff_t>(s[0] + len))});
      }
      ++corpus_files;
    }
  } else if (argc == 3) {
    std::printf("zpk_make_seeds: no sample files at %s, synthetic seeds only\n", argv[2]);
  }

  std::vector<std::pair<std::string, bytes>> packed = edge_streams();
  for (auto& e : room_edge_streams()) packed.push_back(std::move(e));
  for (const auto& [name, data] : plain) {
    const bytes p = pack(data);
    if (p.empty()) continue;
    packed.push_back({name, p});
    // Damaged neighbours of real streams: cut in half, and one byte altered.
    if (p.size() > 20) {
      packed.push_back({name + "-cut", bytes(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(p.size() / 2))});
      bytes altered = p;
      altered[altered.size() / 2] ^= 0x5A;
      packed.push_back({name + "-altered", altered});
    }
  }

  for (std::size_t i = 0; i < plain.size(); ++i) {
    const auto level = static_cast<std::uint8_t>(i % (zpk::max_level + 1));
    const std::string name = plain[i].first + "-level" + std::to_string(level);
    if (!write_file(out / "plain" / name, concat({level}, plain[i].second))) return 1;
  }
  for (const auto& [name, data] : packed) {
    if (!write_file(out / "packed" / name, data)) return 1;
  }
  std::printf("zpk_make_seeds: %zu plain and %zu packed seeds (%zu sample files) in %s\n", plain.size(),
              packed.size(), corpus_files, out.string().c_str());
  return 0;
}
