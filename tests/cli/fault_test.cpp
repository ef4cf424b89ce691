// Real faults under the zpk command, no mocks: the same file twice through
// links, a full device, a 5 GiB sparse input, a directory, a FIFO, a file
// whose measured length is more than can be read, a file that shrinks between
// measuring and reading, and allocations refused by a lowered ulimit -v. Each
// run's whole standard output and exit status are compared, and the output
// file's state checked.

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cli_helpers.h"

namespace zpk::cli_test {
namespace {

const std::string kPackRead = "File reading error, or file too small!";
const std::string kUnpackRead = "File reading error!";

[[maybe_unused]] std::string pack_failure_after_read(const std::string& iname, const std::string& oname,
                                                     long long length, const std::string& message) {
  return opening_text(iname, oname, "COMPRESSING:\n", length) +
         "\nMemory allocation...\nReading input file into memory..." + error_text(message);
}

[[maybe_unused]] std::string unpack_failure_after_read(const std::string& iname,
                                                       const std::string& oname, long long length,
                                                       const std::string& message) {
  return opening_text(iname, oname, "DECOMPRESSING:\n", length) +
         "\nReading input file into buffer ..." + error_text(message);
}

// A file of `size` bytes that takes no disk: sparse where the file system
// allows (POSIX truncate, Windows SetEndOfFile beneath resize_file).
void make_sized_file(const fs::path& p, std::uintmax_t size) {
  write_file(p, {});
  fs::resize_file(p, size);
}

// ---------------------------------------------------------------------------
// Fault 1: the same file as input and output, by one name, other spellings,
// a hard link and a symbolic link. The file is left untouched.

struct same_file_case {
  const char* test;
  const char* command;
  const char* output;  // the second name of in.bin
  bool symlink = false;  // the name is a symbolic link
};

void PrintTo(const same_file_case& c, std::ostream* os) { *os << c.test; }

class SameFile : public ::testing::TestWithParam<same_file_case> {};

TEST_P(SameFile, IsRefusedAndLeftUntouched) {
  const same_file_case& c = GetParam();
  scratch s;
  const bytes content = prose(3000);
  write_file(s.work() / "in.bin", content);
  fs::create_hard_link(s.work() / "in.bin", s.work() / "hard.bin");
  fs::create_directory(s.work() / "sub");
  std::string why_no_link = make_symlink("in.bin", s.work() / "sym.bin");
  if (why_no_link.empty())
    why_no_link = make_symlink(fs::path("..") / "in.bin", s.work() / "sub" / "up.bin");
  if (c.symlink && !why_no_link.empty())
    GTEST_SKIP() << "no symbolic link can be made here: " << why_no_link;

  const outcome o = run_zpk(s, {c.command, "in.bin", c.output});
  expect_clean(o, 1);
  const std::string heading = c.command[0] == 'e' ? "COMPRESSING:\n" : "DECOMPRESSING:\n";
  expect_transcript(o.out, banner_text() + "Input file name  : in.bin\nOutput file name : " +
                               c.output + "\n\n" + heading + "Opening files..." +
                               error_text("Input and output are the same file!"));
  EXPECT_TRUE(read_file(s.work() / "in.bin") == content) << "the input was changed";
  if (c.symlink) {
    EXPECT_TRUE(is_symbolic_link(s.work() / c.output)) << "the link was replaced";
  }
}

std::vector<same_file_case> same_file_cases() {
  std::vector<same_file_case> cases{
      {"PackSameName", "e", "in.bin"},
      {"PackDotSlash", "e", "./in.bin"},
      {"PackOtherSpelling", "e", "./sub/../in.bin"},
      {"PackHardLink", "e", "hard.bin"},
      {"PackSymlink", "e", "sym.bin", true},
      {"PackSymlinkElsewhere", "e", "sub/up.bin", true},
      {"UnpackSameName", "d", "in.bin"},
      {"UnpackHardLink", "d", "hard.bin"},
      {"UnpackSymlink", "d", "sym.bin", true},
  };
#ifdef _WIN32
  // Windows's own separator, and its names' indifference to case.
  cases.push_back({"PackDotBackslash", "e", ".\\in.bin"});
  cases.push_back({"PackBackslashSpelling", "e", "sub\\..\\in.bin"});
  cases.push_back({"PackOtherCase", "e", "IN.BIN"});
#endif
  return cases;
}

INSTANTIATE_TEST_SUITE_P(
    Cli, SameFile, ::testing::ValuesIn(same_file_cases()),
    [](const ::testing::TestParamInfo<same_file_case>& i) { return std::string(i.param.test); });

// ---------------------------------------------------------------------------
// Fault 2: a write that only the flush can find failed. /dev/full accepts a
// small write into the stream's buffer and fails at the flush; a large one
// fails at once. Not every system has the device.

#ifdef _WIN32
#define REQUIRE_DEV_FULL() ZPK_REQUIRE_POSIX("/dev/full, a device that is always full")
#else
#define REQUIRE_DEV_FULL()                                                       \
  do {                                                                          \
    if (access("/dev/full", W_OK) != 0)                                         \
      GTEST_SKIP() << "/dev/full is missing here (or cannot be written to)";    \
  } while (0)
#endif

TEST(DevFull, PackSmallAndLarge) {
  REQUIRE_DEV_FULL();
  for (const std::size_t size : {std::size_t{100}, std::size_t{3000000}}) {
    SCOPED_TRACE(size);
    scratch s;
    const bytes in = prose(size);
    write_file(s.work() / "in.bin", in);
    const outcome o = run_zpk(s, {"e", "in.bin", "/dev/full"});
    expect_clean(o, 1);
    expect_transcript(o.out, opening_text("in.bin", "/dev/full", "COMPRESSING:\n",
                                          static_cast<long long>(size)) +
                                 "\nMemory allocation...\nReading input file into memory..."
                                 "\nInitializing algorithm...\nCompressing input file..."
                                 "\nFlushing compressed data ..." +
                                 error_text("File writing error!"));
  }
}

TEST(DevFull, UnpackSmallAndLarge) {
  REQUIRE_DEV_FULL();
  for (const std::size_t size : {std::size_t{100}, std::size_t{3000000}}) {
    SCOPED_TRACE(size);
    scratch s;
    const bytes packed = reference_packed(prose(size));
    write_file(s.work() / "in.zpk", packed);
    const outcome o = run_zpk(s, {"d", "in.zpk", "/dev/full"});
    expect_clean(o, 1);
    expect_transcript(o.out, opening_text("in.zpk", "/dev/full", "DECOMPRESSING:\n",
                                          static_cast<long long>(packed.size())) +
                                 "\nReading input file into buffer ...\nAnalysis..."
                                 "\nOriginal file size: " +
                                 std::to_string(size) +
                                 "\nInitializing algorithm...\nDecompressing input file..."
                                 "\nFlushing decompressed data..." +
                                 error_text("Error flushing decompressed data!"));
  }
}

// ---------------------------------------------------------------------------
// Fault 3: an input of 4 GiB or more, refused after the size line and the
// warning, before any allocation (the run takes well under a second).

TEST(TooLarge, SparseFiveGiBInputIsRefusedBeforeAllocation) {
  scratch s;
  make_sized_file(s.work() / "big.bin", 5ULL << 30);
  const auto start = std::chrono::steady_clock::now();
  const outcome o = run_zpk(s, {"e", "big.bin", "out.zpk"});
  const auto took = std::chrono::steady_clock::now() - start;
  expect_clean(o, 1);
  expect_transcript(o.out, opening_text("big.bin", "out.zpk", "COMPRESSING:\n", 5LL << 30) +
                               error_text("Input file too large for the packed format!"));
  EXPECT_LT(took, std::chrono::seconds(1));
  EXPECT_EQ(fs::file_size(s.work() / "out.zpk"), 0u);
}

TEST(TooLarge, LargestPackableSizeIsNotRefusedByTheSizeCheck) {
  // 2^32 - 1 bytes pass the size check and go on to the allocations; a
  // lowered address-space limit stops the run there, so the test stays fast.
  ZPK_REQUIRE_ADDRESS_SPACE_LIMIT();
  scratch s;
  make_sized_file(s.work() / "big.bin", (1ULL << 32) - 1);
  const outcome o = run_zpk_limited(s, 262144, {"e", "big.bin", "out.zpk"});
  expect_clean(o, 1);
  expect_transcript(o.out, opening_text("big.bin", "out.zpk", "COMPRESSING:\n", (1LL << 32) - 1) +
                               "\nMemory allocation..." + error_text("Memory allocation error!"));
}

// ---------------------------------------------------------------------------
// Fault 4: inputs that cannot be read whole.

TEST(Unreadable, DirectoryIsRefusedAtOpening) {
  for (const char* command : {"e", "d"}) {
    SCOPED_TRACE(command);
    scratch s;
    fs::create_directory(s.work() / "adir");
    const outcome o = run_zpk(s, {command, "adir", "out.bin"});
    expect_clean(o, 1);
    const std::string heading = command[0] == 'e' ? "COMPRESSING:\n" : "DECOMPRESSING:\n";
    expect_transcript(o.out, banner_text() +
                                 "Input file name  : adir\nOutput file name : out.bin\n\n" +
                                 heading + "Opening files..." +
                                 error_text("Could not open input file!"));
    EXPECT_FALSE(fs::exists(s.work() / "out.bin"));
  }
}

// A FIFO cannot be measured: filelen gives -1, which the size line shows, and
// the run ends with the read-error line before any allocation.
TEST(Unreadable, FifoCannotBeMeasured) {
  ZPK_REQUIRE_POSIX("FIFOs (mkfifo) and /bin/sh");
#ifndef _WIN32
  for (const char* command : {"e", "d"}) {
    SCOPED_TRACE(command);
    scratch s;
    ASSERT_EQ(mkfifo((s.work() / "in.fifo").c_str(), 0644), 0);
    // The writer blocks until zpk opens the FIFO for reading; it then writes what a
    // pipe holds at once and ends.
    const outcome o = run_program(
        s.work(),
        {"/bin/sh", "-c", "printf 0123456789abcdef > in.fifo & exec \"$0\" \"$@\"", zpk_exe(),
         command, "in.fifo", "out.bin"},
        s.root());
    expect_clean(o, 1);
    const std::string heading = command[0] == 'e' ? "COMPRESSING:\n" : "DECOMPRESSING:\n";
    expect_transcript(o.out, opening_text("in.fifo", "out.bin", heading, -1) +
                                 error_text(command[0] == 'e' ? kPackRead : kUnpackRead));
    EXPECT_EQ(fs::file_size(s.work() / "out.bin"), 0u);
  }
#endif
}

// A sysfs attribute measures 4096 bytes but delivers only its few bytes of
// text: the single read of 4096 bytes is incomplete, every time, no race.
// Systems without sysfs have no such file that the test knows of.
TEST(Unreadable, FileThatDeliversLessThanItsLength) {
  ZPK_REQUIRE_POSIX("sysfs (/sys)");
#ifndef _WIN32
  const char* candidates[] = {"/sys/kernel/mm/transparent_hugepage/enabled",
                              "/sys/devices/system/cpu/online", "/sys/kernel/profiling"};
  std::string attr;
  for (const char* c : candidates) {
    std::error_code ec;
    if (fs::exists(c, ec) && access(c, R_OK) == 0 && fs::file_size(c, ec) == 4096 &&
        read_file(c).size() < 4096)
      attr = c;
    if (!attr.empty()) break;
  }
  if (attr.empty())
    GTEST_SKIP() << "no sysfs attribute here (/sys) that measures 4096 bytes and delivers less";
  for (const char* command : {"e", "d"}) {
    SCOPED_TRACE(command);
    scratch s;
    const outcome o = run_zpk(s, {command, attr, "out.bin"});
    expect_clean(o, 1);
    expect_transcript(o.out, command[0] == 'e'
                                 ? pack_failure_after_read(attr, "out.bin", 4096, kPackRead)
                                 : unpack_failure_after_read(attr, "out.bin", 4096, kUnpackRead));
    EXPECT_EQ(fs::file_size(s.work() / "out.bin"), 0u);
  }
#endif
}

// A regular file that shrinks between measuring and reading, without a
// race. Standard output is a pipe that the test has filled; the input name is
// long enough that the stream buffer of standard output fills exactly during
// the size line, so zpk's first write to standard output comes after filelen
// and before the read, and blocks there. The test waits until zpk sits in that
// write (/proc/PID/syscall, which only Linux has), shrinks the file, then
// drains the pipe.
#ifndef _WIN32
outcome run_blocked_then_shrink(const scratch& s, const std::string& command,
                                const std::string& iname, const std::string& oname,
                                const fs::path& victim, std::uintmax_t new_size, bool& skipped) {
  outcome o;
  skipped = false;
  int p[2];
  if (pipe(p) != 0) {
    ADD_FAILURE() << "pipe";
    return o;
  }
#if defined(F_SETPIPE_SZ) && defined(F_GETPIPE_SZ)
  fcntl(p[1], F_SETPIPE_SZ, 4096);
  const int capacity = fcntl(p[1], F_GETPIPE_SZ);
#else
  const int capacity = 4096;  // a chunk of the filling below, which goes on until the pipe is full
#endif
  // Fill the pipe from this side.
  fcntl(p[1], F_SETFL, O_NONBLOCK);
  const std::string filler(static_cast<std::size_t>(capacity), '#');
  std::size_t filled = 0;
  while (true) {
    const ssize_t n = write(p[1], filler.data(), filler.size());
    if (n <= 0) break;
    filled += static_cast<std::size_t>(n);
  }
  fcntl(p[1], F_SETFL, 0);

  const fs::path err_path = s.root() / "stderr.capture";
  std::vector<std::string> argv{zpk_exe(), command, iname, oname};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = open("/dev/null", O_RDONLY);
    if (err < 0 || in < 0 || chdir(s.work().c_str()) != 0) _exit(126);
    dup2(in, 0);
    dup2(p[1], 1);
    dup2(err, 2);
    close(p[0]);
    close(p[1]);
    execv(args[0], args.data());
    _exit(127);
  }
  close(p[1]);

  // Wait until zpk is blocked in write(1, ...).
  const std::string sys_path = "/proc/" + std::to_string(pid) + "/syscall";
  bool blocked = false;
  for (int i = 0; i < 20000 && !blocked; ++i) {
    std::ifstream f(sys_path);
    std::string line;
    std::getline(f, line);
    if (line.rfind("1 0x1 ", 0) == 0) blocked = true;  // syscall 1 = write, fd 1
    if (!blocked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (blocked) {
    fs::resize_file(victim, new_size);
  } else {
    skipped = true;  // no /proc/PID/syscall here: let zpk finish
  }

  // Drain: the filler first, then zpk's whole output.
  std::string all;
  char buf[65536];
  while (true) {
    const ssize_t n = read(p[0], buf, sizeof buf);
    if (n <= 0) break;
    all.append(buf, static_cast<std::size_t>(n));
  }
  close(p[0]);
  int ws = 0;
  waitpid(pid, &ws, 0);
  o.exited = WIFEXITED(ws);
  o.status = o.exited ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  o.out = all.size() >= filled ? all.substr(filled) : all;
  o.err = read_text(err_path);
  return o;
}

#endif

TEST(Unreadable, FileShrinksBetweenMeasuringAndReading) {
  ZPK_REQUIRE_POSIX("fork, pipes of a set size and /proc/PID/syscall");
#ifndef _WIN32
  if (access("/proc/self/syscall", R_OK) != 0)
    GTEST_SKIP() << "/proc/PID/syscall is missing here: cannot tell when zpk blocks in its write";
  for (const std::string command : {"e", "d"}) {
    SCOPED_TRACE(command);
    scratch s;
    const bool packing = command == "e";
    const std::string heading = packing ? "COMPRESSING:\n" : "DECOMPRESSING:\n";
    const std::string oname = "out.bin";
    const std::uintmax_t length = 5000;
    // All output before the size line: the banner, the names, the heading and
    // "Opening files...". Make it 6 bytes short of the stream buffer, which
    // glibc sizes by the pipe's st_blksize.
    struct stat st {};
    int probe[2];
    ASSERT_EQ(pipe(probe), 0);
    fstat(probe[1], &st);
    close(probe[0]);
    close(probe[1]);
    const std::size_t buffer = static_cast<std::size_t>(st.st_blksize);
    const std::size_t fixed = opening_text("in.bin", oname, heading, 0).size() -
                              std::string("\nInput file size: 0").size() - std::string("in.bin").size();
    ASSERT_LT(fixed + 6 + 6, buffer);
    // iname: "./" repeated (".//" once where the count needs an odd length),
    // then "in.bin".
    const std::size_t prefix = buffer - 6 - fixed - std::string("in.bin").size();
    std::string iname = prefix % 2 == 1 ? ".//" : "";
    while (iname.size() < prefix) iname += "./";
    iname += "in.bin";
    ASSERT_EQ(iname.size(), buffer - 6 - fixed);

    const bytes content = packing ? prose(length) : reference_packed(prose(length * 3));
    write_file(s.work() / "in.bin", content);
    bool skipped = false;
    const outcome o =
        run_blocked_then_shrink(s, command, iname, oname, s.work() / "in.bin", 3, skipped);
    if (skipped) GTEST_SKIP() << "/proc/PID/syscall is not available";
    expect_clean(o, 1);
    expect_transcript(
        o.out, packing ? pack_failure_after_read(iname, oname, static_cast<long long>(content.size()),
                                                 kPackRead)
                       : unpack_failure_after_read(iname, oname,
                                                   static_cast<long long>(content.size()),
                                                   kUnpackRead));
    EXPECT_EQ(fs::file_size(s.work() / oname), 0u);
  }
#endif
}

// ---------------------------------------------------------------------------
// Allocation failures reached for real: the command under a lowered address
// space limit (in a sanitizer build: a lowered allocation limit, see
// run_zpk_limited), with an input whose buffers do not fit in it. They skip
// where the system does not enforce such a limit.

TEST(Memory, PackUnderLoweredUlimit) {
  ZPK_REQUIRE_ADDRESS_SPACE_LIMIT();
  scratch s;
  make_sized_file(s.work() / "big.bin", 96ULL << 20);
  const outcome o = run_zpk_limited(s, 131072, {"e", "big.bin", "out.zpk"});
  expect_clean(o, 1);
  expect_transcript(o.out, opening_text("big.bin", "out.zpk", "COMPRESSING:\n", 96LL << 20) +
                               "\nMemory allocation..." + error_text("Memory allocation error!"));
  EXPECT_EQ(fs::file_size(s.work() / "out.zpk"), 0u);
}

TEST(Memory, UnpackUnderLoweredUlimit) {
  ZPK_REQUIRE_ADDRESS_SPACE_LIMIT();
  scratch s;
  // A header declaring 4,294,967,280 bytes: otb cannot be had.
  write_file(s.work() / "in.zpk", hex("00 F0 FF FF FF 41 42 43 00"));
  const outcome o = run_zpk_limited(s, 131072, {"d", "in.zpk", "out.bin"});
  expect_clean(o, 1);
  expect_transcript(o.out, opening_text("in.zpk", "out.bin", "DECOMPRESSING:\n", 9) +
                               "\nReading input file into buffer ...\nAnalysis..."
                               "\nOriginal file size: 4294967280\nInitializing algorithm..." +
                               error_text("Memory allocation error!"));
  EXPECT_EQ(fs::file_size(s.work() / "out.bin"), 0u);
}

TEST(Memory, ReasonableLimitStillPacks) {
  ZPK_REQUIRE_ADDRESS_SPACE_LIMIT();
  // The same limit is enough for an ordinary file: the failure above is the
  // size of the buffers, not the limit itself.
  scratch s;
  const bytes in = prose(100000);
  write_file(s.work() / "in.bin", in);
  const outcome o = run_zpk_limited(s, 131072, {"e", "in.bin", "out.zpk"});
  expect_clean(o, 0);
  EXPECT_TRUE(read_file(s.work() / "out.zpk") == reference_packed(in));
}

}  // namespace
}  // namespace zpk::cli_test
