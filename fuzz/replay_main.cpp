// Runs a fuzz target over saved inputs without libFuzzer, so that an ordinary
// build (any compiler, with or without sanitizers) replays the seeds and the
// regression cases as a test. Arguments are files or directories (their
// regular files, in name order); a missing directory is reported and skipped,
// but a run that finds no input at all fails, so that a wrong path cannot pass.
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

// The input being replayed, for the report when a check aborts the process.
std::string current_input;

// The descriptor itself: write is safe in a signal handler, stdio is not.
void write_stderr(const char* p, std::size_t n) {
#ifdef _WIN32
  (void)!_write(2, p, static_cast<unsigned>(n));
#else
  (void)!write(2, p, n);
#endif
}

extern "C" void report_input(int sig) {
  const char head[] = "while replaying ";
  write_stderr(head, sizeof head - 1);
  write_stderr(current_input.data(), current_input.size());
  write_stderr("\n", 1);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

bool replay(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", file.string().c_str());
    return false;
  }
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // An exact-size copy, so that a sanitizer sees a read one byte past the input.
  std::vector<std::uint8_t> input(bytes.begin(), bytes.end());
  std::uint8_t empty = 0;
  current_input = file.string();
  LLVMFuzzerTestOneInput(input.empty() ? &empty : input.data(), input.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGABRT, report_input);
  std::signal(SIGSEGV, report_input);
  std::size_t total = 0;
  for (int i = 1; i < argc; ++i) {
    const fs::path arg = argv[i];
    std::error_code ec;
    std::vector<fs::path> files;
    if (fs::is_directory(arg, ec)) {
      for (const fs::directory_entry& e : fs::directory_iterator(arg)) {
        if (e.is_regular_file()) files.push_back(e.path());
      }
      std::sort(files.begin(), files.end());
    } else if (fs::is_regular_file(arg, ec)) {
      files.push_back(arg);
    } else {
      std::printf("%s: not found, skipped\n", arg.string().c_str());
      continue;
    }
    for (const fs::path& f : files) {
      if (!replay(f)) return 1;
    }
    std::printf("%s: %zu inputs replayed\n", arg.string().c_str(), files.size());
    total += files.size();
  }
  if (total == 0) {
    std::fprintf(stderr, "no inputs found\n");
    return 1;
  }
  return 0;
}
