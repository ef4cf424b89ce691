// Helpers of the command tests: a scratch folder per test, files in and out,
// running the real zpk binary with its standard output and standard error
// captured, the golden transcripts, and the command's texts for building the
// transcript of a run whose numbers come from the codec (the corpus).
#pragma once

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "codec.h"
#include "run_program.h"
#include "report.h"

namespace zpk::cli_test {

namespace fs = std::filesystem;
using bytes = std::vector<std::uint8_t>;

// The configured paths made absolute, drive included: under wine the build's
// paths have no drive letter, and the command runs in a scratch folder on
// another drive than the test. (On POSIX they are absolute already.)
inline const char* zpk_exe() {
  static const std::string exe = fs::absolute(ZPK_EXE).string();
  return exe.c_str();
}
inline fs::path corpus_dir() { return fs::absolute(ZPK_CORPUS_DIR); }

// Skips a test that needs what only POSIX systems have (fork, FIFOs, devices,
// /proc), naming it.
#ifdef _WIN32
#define ZPK_REQUIRE_POSIX(what) GTEST_SKIP() << what << ": not on Windows"
#else
#define ZPK_REQUIRE_POSIX(what) \
  do {                          \
  } while (0)
#endif

// True in a build with AddressSanitizer: a lowered ulimit -v cannot hold its
// shadow memory, so run_zpk_limited limits its allocator instead.
#ifdef ZPK_SANITIZED
inline constexpr bool sanitized = true;
#else
inline constexpr bool sanitized = false;
#endif

inline bytes text(const std::string& s) { return bytes(s.begin(), s.end()); }

inline bytes hex(const std::string& digits_and_blanks) {
  bytes out;
  std::string d;
  for (char c : digits_and_blanks)
    if (std::isxdigit(static_cast<unsigned char>(c))) d += c;
  for (std::size_t i = 0; i + 1 < d.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoul(d.substr(i, 2), nullptr, 16)));
  return out;
}

// Deterministic bytes that do not pack (xorshift; the same on every machine).
inline bytes noise(std::size_t n, std::uint64_t seed = 0x9E3779B97F4A7C15u) {
  bytes out(n);
  std::uint64_t x = seed;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return out;
}

// Text with repeats, as a source file has.
inline bytes prose(std::size_t n) {
  static const char* words[] = {"mov ", "eax, ", "ebx", "\n", "push ", "call ", "kernel_", "init",
                                "; set up the stack\n", "ret\n", "0x10", ", ", "jmp ", "loop_"};
  std::string s;
  std::uint64_t x = 12345;
  while (s.size() < n) {
    x = x * 6364136223846793005u + 1442695040888963407u;
    s += words[(x >> 33) % (sizeof words / sizeof words[0])];
  }
  s.resize(n);
  return text(s);
}

inline void write_file(const fs::path& p, const bytes& b) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  ASSERT_TRUE(f.good()) << "cannot write " << p;
}

inline bytes read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

using test_support::read_text;
using test_support::utf8_path;
using test_support::utf8_string;

// What a comparison failure shows: control characters and high bytes escaped,
// each line of the transcript on its own line.
inline std::string visible(const std::string& s) {
  std::string v;
  for (unsigned char c : s) {
    if (c == '\n') {
      v += "\\n\n";
    } else if (c < 0x20 || c >= 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      v += buf;
    } else {
      v += static_cast<char>(c);
    }
  }
  return v;
}

// Whether p is a symbolic link itself (on Windows: a reparse point).
inline bool is_symbolic_link(const fs::path& p) {
#ifdef _WIN32
  const DWORD attributes = GetFileAttributesW(p.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
#else
  return fs::is_symlink(p);
#endif
}

// A symbolic link at `link` to `target`; an empty message when it was made,
// else why not. libstdc++ on MinGW has no create_symlink, so Windows calls
// the system itself (a privilege or developer mode is needed there; wine 8
// reports success and makes nothing, so the link is looked for afterwards).
inline std::string make_symlink(const fs::path& target, const fs::path& link) {
#ifdef _WIN32
  constexpr DWORD allow_unprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  if (CreateSymbolicLinkW(link.c_str(), target.c_str(), allow_unprivileged) == 0)
    return "CreateSymbolicLinkW failed with error " + std::to_string(GetLastError());
  if (!is_symbolic_link(link)) return "CreateSymbolicLinkW reported success but made no link";
  return "";
#else
  std::error_code ec;
  fs::create_symlink(target, link, ec);
  return ec ? ec.message() : "";
#endif
}

// A scratch folder for one test, removed with everything in it at the end.
class scratch {
 public:
  scratch() {
    root_ = test_support::make_unique_directory(fs::temp_directory_path(), "zpk-cli-");
    if (root_.empty()) ADD_FAILURE() << "cannot make a scratch folder: " << std::strerror(errno);
    fs::create_directory(root_ / "work");
  }
  ~scratch() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  scratch(const scratch&) = delete;
  scratch& operator=(const scratch&) = delete;

  // The command's working folder: every name in a golden run is relative to it.
  fs::path work() const { return root_ / "work"; }
  fs::path root() const { return root_; }

 private:
  fs::path root_;
};

using test_support::outcome;

// Runs argv[0] with the rest of argv in folder `cwd`, standard input from
// /dev/null, standard output and standard error each into a file.
inline outcome run_program(const fs::path& cwd, const std::vector<std::string>& argv,
                           const fs::path& capture_dir) {
  outcome o = test_support::run_program(cwd, argv, capture_dir);
  if (!o.started) ADD_FAILURE() << "cannot run " << argv[0];
  return o;
}

// Runs zpk with `args` in the scratch folder's work folder.
inline outcome run_zpk(const scratch& s, const std::vector<std::string>& args) {
  std::vector<std::string> argv{zpk_exe()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(s.work(), argv, s.root());
}

// An environment variable as the zpk processes that a test starts see it:
// unset (nullopt) or the given value, an empty one included. The children
// inherit the test's environment; the test's own setting comes back when the
// guard ends.
class env_setting {
 public:
  env_setting(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name_); old != nullptr) saved_ = old;
    set(value);
  }
  ~env_setting() { set(saved_); }
  env_setting(const env_setting&) = delete;
  env_setting& operator=(const env_setting&) = delete;

 private:
  void set(const std::optional<std::string>& value) {
#ifdef _WIN32
    // A child takes the process's environment block, which this changes;
    // the C runtime's own copy could not hold an empty value.
    SetEnvironmentVariableA(name_, value ? value->c_str() : nullptr);
#else
    if (value) {
      setenv(name_, value->c_str(), 1);
    } else {
      unsetenv(name_);
    }
#endif
  }
  const char* name_;
  std::optional<std::string> saved_;
};

// ZPK_LEVEL and ZPK_QUIET so set.
class level_setting : public env_setting {
 public:
  explicit level_setting(const std::optional<std::string>& value) : env_setting("ZPK_LEVEL", value) {}
};
class quiet_setting : public env_setting {
 public:
  explicit quiet_setting(const std::optional<std::string>& value) : env_setting("ZPK_QUIET", value) {}
};

// Runs zpk with its allocations limited: under `ulimit -v kib` (address space,
// in KiB). AddressSanitizer cannot run under a lowered ulimit -v (its shadow
// memory alone is larger), so in a sanitizer build its own allocator refuses
// every block above half that size instead, returning null as malloc does:
// the same failure paths, reached with leak detection on.
inline outcome run_zpk_limited(const scratch& s, unsigned long kib,
                               const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  if (sanitized) {
    std::string options = "exitcode=86:allocator_may_return_null=1:max_allocation_size_mb=" +
                          std::to_string(kib / 2048);
    if (const char* old = std::getenv("ASAN_OPTIONS"); old != nullptr && *old != 0)
      options = std::string(old) + ":" + options;
    argv = {"/usr/bin/env", "ASAN_OPTIONS=" + options, zpk_exe()};
  } else {
    argv = {"/bin/sh", "-c", "ulimit -v " + std::to_string(kib) + " && exec \"$0\" \"$@\"",
            zpk_exe()};
  }
  argv.insert(argv.end(), args.begin(), args.end());
  outcome o = run_program(s.work(), argv, s.root());
  if (sanitized) {
    // The sanitizer's allocator notes each refusal on standard error (its
    // own line, not the command's); take those lines out and keep the rest,
    // a leak report included, for the check that standard error is empty.
    std::string kept;
    std::size_t at = 0;
    while (at < o.err.size()) {
      std::size_t end = o.err.find('\n', at);
      end = end == std::string::npos ? o.err.size() : end + 1;
      const std::string line = o.err.substr(at, end - at);
      if (line.find("WARNING: AddressSanitizer failed to allocate 0x") == std::string::npos)
        kept += line;
      at = end;
    }
    o.err = kept;
  }
  return o;
}

// Whether run_zpk_limited can refuse allocations here. A sanitizer build
// limits its own allocator, which always works. Otherwise the shell must take
// `ulimit -v` and the system must enforce RLIMIT_AS, which not every system
// does (macOS accepts the limit and ignores it): a child under a 128 MiB limit
// tries to map 512 MiB, which must fail.
inline bool address_space_limit_works() {
#ifdef _WIN32
  return false;
#else
  static const bool works = [] {
    if (sanitized) return true;
    const auto child_succeeds = [](auto&& body) {
      const pid_t pid = fork();
      if (pid == 0) _exit(body() ? 0 : 1);
      int ws = 0;
      return pid > 0 && waitpid(pid, &ws, 0) == pid && WIFEXITED(ws) && WEXITSTATUS(ws) == 0;
    };
    const bool shell_takes_it = child_succeeds([] {
      execl("/bin/sh", "sh", "-c", "ulimit -v 131072", static_cast<char*>(nullptr));
      return false;
    });
    const bool system_enforces_it = child_succeeds([] {
      rlimit limit{};
      limit.rlim_cur = limit.rlim_max = rlim_t{128} << 20;
      if (setrlimit(RLIMIT_AS, &limit) != 0) return false;
      return mmap(nullptr, std::size_t{512} << 20, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANON,
                  -1, 0) == MAP_FAILED;
    });
    return shell_takes_it && system_enforces_it;
  }();
  return works;
#endif
}

// Skips a test that needs run_zpk_limited where it cannot limit anything.
#ifdef _WIN32
#define ZPK_REQUIRE_ADDRESS_SPACE_LIMIT() \
  ZPK_REQUIRE_POSIX("an address-space limit (RLIMIT_AS, ulimit -v)")
#else
#define ZPK_REQUIRE_ADDRESS_SPACE_LIMIT()                                                \
  do {                                                                                \
    if (!::zpk::cli_test::address_space_limit_works())                                \
      GTEST_SKIP() << "no working address-space limit here (RLIMIT_AS, ulimit -v): "  \
                      "it cannot be lowered, or the system does not enforce it";      \
  } while (0)
#endif

// Checks the parts of the interface every run shares: a normal exit, the
// expected status, and nothing at all on standard error (a leak or a memory
// error found by the sanitizers shows there, and in the status).
inline void expect_clean(const outcome& o, int status) {
  EXPECT_TRUE(o.exited) << "ended by a signal";
  EXPECT_EQ(o.status, status);
  EXPECT_EQ(o.err, "") << "standard error must stay empty";
}

inline void expect_transcript(const std::string& actual, const std::string& expected) {
  EXPECT_EQ(actual, expected) << "--- actual ---\n"
                              << visible(actual) << "--- expected ---\n"
                              << visible(expected);
}

// ---------------------------------------------------------------------------
// Golden transcripts: tests/cli/golden/NAME.txt holds the exact standard
// output of a run. Set ZPK_UPDATE_GOLDEN=1 to write the actual output there
// instead (then read every changed file before committing it).

inline fs::path golden_path(const std::string& name) {
  return fs::path(ZPK_GOLDEN_DIR) / (name + ".txt");
}

inline void expect_golden(const std::string& actual, const std::string& name) {
  const fs::path p = golden_path(name);
  if (const char* u = std::getenv("ZPK_UPDATE_GOLDEN"); u != nullptr && std::string(u) == "1") {
    std::ofstream(p, std::ios::binary) << actual;
    return;
  }
  ASSERT_TRUE(fs::exists(p)) << "no golden transcript " << p;
  expect_transcript(actual, read_text(p));
}

// ---------------------------------------------------------------------------
// The command's texts, for transcripts whose numbers are computed.

inline std::string banner_text() {
  return std::string("\nZPK ") + zpk::banner_version +
         " C-Port for UNIX\nOrder-2 context packer: one file per run, see zpk(1)\n\n";
}

inline std::string opening_text(const std::string& iname, const std::string& oname,
                                const std::string& heading, long long length) {
  std::string s = banner_text() + "Input file name  : " + iname + "\nOutput file name : " + oname +
                  "\n\n" + heading + "Opening files...\nInput file size: " +
                  std::to_string(length);
  if (length > 1000000) s += "\nWARNING! Input file too large for Korvanix\nZPK!";
  return s;
}

inline std::string pack_transcript(const std::string& iname, const std::string& oname,
                                   std::uint64_t raw, std::uint64_t packed) {
  const std::uint64_t percent = zpk::cli::percent_of(packed, raw);
  char done[160];
  std::snprintf(done, sizeof done,
                "\nDone: %" PRIu64 " => %" PRIu64 " (%.4f bpb, %" PRIu64 "%%, estimation: ", raw,
                packed, zpk::cli::bits_per_byte(packed, raw), percent);
  return opening_text(iname, oname, "COMPRESSING:\n", static_cast<long long>(raw)) +
         "\nMemory allocation...\nReading input file into memory...\nInitializing algorithm..."
         "\nCompressing input file...\nFlushing compressed data ...\nFreeing memory..." +
         done + zpk::cli::rating_text(percent) + "\n";
}

inline std::string unpack_transcript(const std::string& iname, const std::string& oname,
                                     std::uint64_t raw, std::uint32_t bufall) {
  return opening_text(iname, oname, "DECOMPRESSING:\n", static_cast<long long>(raw)) +
         "\nReading input file into buffer ...\nAnalysis...\nOriginal file size: " +
         std::to_string(bufall) +
         "\nInitializing algorithm...\nDecompressing input file...\nFlushing decompressed data..."
         "\nFreeing memory...\nDone: " +
         std::to_string(raw) + " => " + std::to_string(bufall) + "\n\n";
}

inline std::string error_text(const std::string& message) { return "\nERROR: " + message + "\n\n"; }

// The name of a test of a refused value, which may hold any bytes: test
// names take letters and digits only, so every other byte is written _N_.
inline std::string value_test_name(const ::testing::TestParamInfo<std::string>& i) {
  std::string name = "Value";
  for (unsigned char c : i.param) {
    if (std::isalnum(c)) {
      name += static_cast<char>(c);
    } else {
      name.append("_").append(std::to_string(c)).append("_");
    }
  }
  return name;
}

// The packed stream the codec makes of `in`, with the plain reference form.
inline bytes reference_packed(const bytes& in) {
  bytes out(zpk::pack_capacity(in.size()));
  std::vector<std::uint32_t> table(zpk::htable_entries);
  const zpk::pack_result r =
      zpk::reference_pack(in.data(), in.size(), out.data(), out.size(), table.data());
  EXPECT_EQ(r.st, zpk::status::ok);
  out.resize(r.packed_size);
  return out;
}

}  // namespace zpk::cli_test
