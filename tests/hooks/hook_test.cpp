// A searched stream that fails the final check must give way to the
// standard one. Linked with the codec's hooked twin: with
// ZPK_TEST_BREAK_SEARCH set its pack_level breaks the searched stream before
// the check (test_hooks.h: a bit flipped, a literal flipped, a run one byte
// longer, a byte appended, the last byte cut), and the library, its C
// interface and the command must then return exactly level 0's bytes, with
// the usual status and console text. Without the variable the same programs
// return the searched stream, smaller than level 0's, so it is the check that
// puts level 0's back.

#include "helpers.h"
#include "test_hooks.h"
#include "zpk.h"

#ifdef ZPK_HOOKED_EXE
#include "run_program.h"
#endif

namespace zpk::test {
namespace {

// An environment variable set while the guard lives (to 1 unless told
// otherwise), for this process and the commands it starts; unset before and
// after.
class variable_set {
 public:
  explicit variable_set(const char* name, const char* value = "1") : name_(name) { set(name_, value); }
  ~variable_set() { set(name_, nullptr); }
  variable_set(const variable_set&) = delete;
  variable_set& operator=(const variable_set&) = delete;

 private:
  static void set(const char* name, const char* value) {
#ifdef _WIN32
    _putenv_s(name, value ? value : "");  // an empty value removes it
#else
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
#endif
  }
  const char* name_;
};

// The hooked twin's pack_level breaks its searched stream before the check,
// in the way that `kind` names (test_hooks.h).
struct broken_search : variable_set {
  explicit broken_search(const char* kind = "1") : variable_set("ZPK_TEST_BREAK_SEARCH", kind) {}
};

// The hooked twin's search leaves room for 4 tokens only that changes add
// to a segment (test_hooks.h).
struct small_capacities : variable_set {
  small_capacities() : variable_set("ZPK_TEST_SMALL_CAPACITIES") {}
};

bytes pack_c(const bytes& in, int level) {
  bytes out(worst_packed_size(in.size()));
  std::vector<std::uint32_t> table(ZPK_TABLE_ENTRIES);
  std::size_t size = 0;
  EXPECT_EQ(zpk_pack_level(in.data(), in.size(), out.data(), out.size(), table.data(), level, &size), ZPK_OK);
  out.resize(size);
  return out;
}

// n bytes of words of a small vocabulary, where every searching level beats
// level 0.
bytes words(std::size_t n) {
  static const char* const vocabulary[] = {"mov ", "eax, ", "ebx", "\n", "push ", "kernel_", "init", "; "};
  std::mt19937 rng(11);
  bytes b;
  while (b.size() < n)
    for (const char* w = vocabulary[rng() % std::size(vocabulary)]; *w != '\0'; ++w) b.push_back(*w);
  b.resize(n);
  return b;
}

// Inputs on which every searching level beats level 0: text of a small
// vocabulary, and small inputs with a parse cheaper than the
// standard parse (as in the codec suite's level tests), at level 9. A searched
// stream of nothing but matches has no literal to flip and no run that its
// prediction fails just past: every_breakage says which have both.
struct hooked_case {
  std::string name;
  bytes data;
  int first, last;
  bool every_breakage;
};

std::vector<hooked_case> cases() {
  return {{"4 KiB of words", words(4 << 10), 1, max_level, true},
          {"match 2 cut to 1", text("abaababaab"), max_level, max_level, false},
          {"literal-match 4 cut to 0", text("aaaaabaaaaaabaaa"), max_level, max_level, true}};
}

TEST(Hooks, BrokenSearchedStreamGivesLevel0sBytes) {
  for (const hooked_case& c : cases()) {
    const bytes level0 = pack_fast(c.data);
    for (int level = c.first; level <= c.last; ++level) {
      SCOPED_TRACE(c.name + ", level " + std::to_string(level));
      const bytes searched = pack_at_level(c.data, level);
      ASSERT_LT(searched.size(), level0.size()) << "the search must win here, or nothing is shown";
      ASSERT_TRUE(pack_c(c.data, level) == searched);
      const broken_search broken;
      EXPECT_TRUE(pack_at_level(c.data, level) == level0) << "pack_level kept a broken stream";
      EXPECT_TRUE(pack_c(c.data, level) == level0) << "zpk_pack_level kept a broken stream";
    }
  }
}

// The breakages of the final check's table: each is a stream that a search
// gone wrong could write, and each must be caught. The longer run is the
// finest: its stream unpacks to the input but for one byte, the last of that
// run, so a check that stops a byte short of each run lets it through.
struct breakage_case {
  const char* name;  // as ZPK_TEST_BREAK_SEARCH names it
  test_hooks::breakage kind;
};
constexpr breakage_case breakages[] = {{"plain", test_hooks::breakage::plain_byte},
                                       {"run", test_hooks::breakage::longer_run},
                                       {"append", test_hooks::breakage::byte_appended},
                                       {"cut", test_hooks::breakage::last_byte_cut}};

// The searched stream of `in`, broken as `kind` says, by the hook itself.
bytes broken_stream(const bytes& in, int level, test_hooks::breakage kind) {
  bytes packed = pack_at_level(in, level);
  std::size_t size = packed.size();
  packed.resize(worst_packed_size(in.size()));
  EXPECT_TRUE(test_hooks::break_stream(kind, in.data(), in.size(), packed.data(), size, packed.size()))
      << "nothing of the kind to break";
  packed.resize(size);
  return packed;
}

// The positions where two byte strings of one size differ.
std::size_t differing_bytes(const bytes& a, const bytes& b) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) n += a[i] != b[i];
  return n;
}

// Each breakage is what its name says, and a stream that must not reach the
// user: the hook is tested here so that the next test shows the check, not
// a breakage that broke nothing.
TEST(Hooks, EachBreakageBreaksTheSearchedStreamAsItSays) {
  for (const hooked_case& c : cases()) {
    if (!c.every_breakage) continue;
    SCOPED_TRACE(c.name);
    const bytes searched = pack_at_level(c.data, c.last);
    const std::size_t size = searched.size();
    {
      const bytes b = broken_stream(c.data, c.last, test_hooks::breakage::plain_byte);
      ASSERT_EQ(b.size(), size);
      EXPECT_EQ(differing_bytes(b, searched), 1u);
      const unpacked u = unpack_with(true, b);
      EXPECT_FALSE(u.st == status::ok && u.data == c.data) << "a flipped literal unpacked to the input";
    }
    {
      // The input but for one byte: the last of the longer run.
      const bytes b = broken_stream(c.data, c.last, test_hooks::breakage::longer_run);
      for (bool fast : {true, false}) {
        const unpacked u = unpack_with(fast, b);
        ASSERT_EQ(u.st, status::ok);
        EXPECT_EQ(u.consumed, b.size());
        ASSERT_EQ(u.data.size(), c.data.size());
        EXPECT_EQ(differing_bytes(u.data, c.data), 1u);
      }
    }
    {
      const bytes b = broken_stream(c.data, c.last, test_hooks::breakage::byte_appended);
      ASSERT_EQ(b.size(), size + 1);
      EXPECT_TRUE(std::equal(searched.begin(), searched.end(), b.begin()));
    }
    {
      const bytes b = broken_stream(c.data, c.last, test_hooks::breakage::last_byte_cut);
      ASSERT_EQ(b.size(), size - 1);
      EXPECT_TRUE(std::equal(b.begin(), b.end(), searched.begin()));
      EXPECT_NE(unpack_with(true, b).st, status::ok) << "a stream short of its last byte unpacked";
    }
  }
}

// The final check's table: every breakage, on every input and level where the
// search wins, gives level 0's bytes through the library and the C interface.
TEST(Hooks, EveryBreakageOfTheSearchedStreamGivesLevel0sBytes) {
  for (const hooked_case& c : cases()) {
    if (!c.every_breakage) continue;
    const bytes level0 = pack_fast(c.data);
    for (int level = c.first; level <= c.last; ++level) {
      const bytes searched = pack_at_level(c.data, level);
      ASSERT_LT(searched.size(), level0.size()) << "the search must win here, or nothing is shown";
      for (const breakage_case& b : breakages) {
        SCOPED_TRACE(c.name + ", level " + std::to_string(level) + ", breakage " + b.name);
        const broken_search broken(b.name);
        EXPECT_TRUE(pack_at_level(c.data, level) == level0) << "pack_level kept a broken stream";
        EXPECT_TRUE(pack_c(c.data, level) == level0) << "zpk_pack_level kept a broken stream";
      }
    }
  }
}

// Packed sizes with the room for the tokens that changes add shrunk to 4:
// segments then end early where that room runs out, again and again, which
// the real capacities reach on no input at hand. A segment that ends early
// hands its current parse on to the next, so most sizes are those of the
// real capacities; all are smaller than level 0's (no stream fell back to
// it). A chosen token that overwrote a recorded one where the room runs
// out would break the stream; the final check would then give level 0's
// bytes, and the row would fail.
struct small_capacity_row {
  const char* input;
  int level;
  std::size_t packed;
};
constexpr small_capacity_row small_capacity_rows[] = {
    {"words", 1, 21474}, {"words", 5, 20965}, {"words", 9, 20007},
    {"alice29.txt", 1, 102747}, {"alice29.txt", 5, 102109}, {"alice29.txt", 9, 101878},
};

TEST(Hooks, SizesWithShrunkCapacities) {
  for (const small_capacity_row& r : small_capacity_rows) {
    SCOPED_TRACE(std::string(r.input) + ", level " + std::to_string(r.level));
    const bool generated = std::string(r.input) == "words";
    const std::filesystem::path file = corpus_dir() / r.input;
    if (!generated && !std::filesystem::is_regular_file(file)) {
      std::cout << "skipped: " << file << " is missing (the sample files)\n";
      continue;
    }
    const bytes in = generated ? words(64 << 10) : read_file(file);
    const small_capacities shrunk;
    const bytes packed = pack_at_level(in, r.level);
    EXPECT_EQ(packed.size(), r.packed);
    EXPECT_LT(packed.size(), pack_fast(in).size()) << "the search fell back to level 0";
    expect_unpacks_to(packed, in);
  }
}

#ifdef ZPK_HOOKED_EXE
namespace fs = std::filesystem;

struct run {
  test_support::outcome o;
  bytes packed;
};

// Packs `in` with the command exe in a fresh folder, at the level given.
run pack_with(const std::string& exe, const bytes& in, const std::string& level) {
  const fs::path dir = test_support::make_unique_directory(fs::temp_directory_path(), "zpk-hooks-");
  EXPECT_FALSE(dir.empty());
  { std::ofstream(dir / "input", std::ios::binary).write(reinterpret_cast<const char*>(in.data()),
                                                         static_cast<std::streamsize>(in.size())); }
#ifdef _WIN32
  _putenv_s("ZPK_LEVEL", level.c_str());
#else
  setenv("ZPK_LEVEL", level.c_str(), 1);
#endif
  run r{test_support::run_program(dir, {exe, "e", "input", "packed"}, dir), read_file(dir / "packed")};
#ifdef _WIN32
  _putenv_s("ZPK_LEVEL", "");
#else
  unsetenv("ZPK_LEVEL");
#endif
  std::error_code ec;
  fs::remove_all(dir, ec);
  return r;
}

// ZPK_LEVEL=9 zpk e on the hooked copy of the command writes level 0's file
// with level 0's console text and status; the shipped command, which has no
// hook, ignores the variable and writes the searched file.
TEST(Hooks, CommandWritesLevel0sFileWhenTheSearchedStreamIsBroken) {
  const bytes in = words(4 << 10);
  const run level0 = pack_with(ZPK_HOOKED_EXE, in, "0");
  ASSERT_TRUE(level0.o.started && level0.o.exited);
  ASSERT_EQ(level0.o.status, 0) << level0.o.err;
  ASSERT_TRUE(level0.packed == pack_fast(in));
  const run searched = pack_with(ZPK_HOOKED_EXE, in, "9");
  ASSERT_EQ(searched.o.status, 0) << searched.o.err;
  ASSERT_LT(searched.packed.size(), level0.packed.size()) << "the search must win here, or nothing is shown";

  const broken_search broken;
  const run hooked = pack_with(ZPK_HOOKED_EXE, in, "9");
  EXPECT_EQ(hooked.o.status, 0) << hooked.o.err;
  EXPECT_TRUE(hooked.packed == level0.packed) << "the command kept a broken stream";
  EXPECT_EQ(hooked.o.out, level0.o.out);
  EXPECT_EQ(hooked.o.err, level0.o.err);
  const run shipped = pack_with(ZPK_EXE, in, "9");
  EXPECT_EQ(shipped.o.status, 0) << shipped.o.err;
  EXPECT_TRUE(shipped.packed == searched.packed) << "the shipped zpk holds the test hook";
}
#endif

}  // namespace
}  // namespace zpk::test
