// Running a program the way a script runs zpk: in a given folder, standard
// input empty, standard output and standard error each captured whole, the
// exit status and the peak resident memory of the child reported.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace zpk::test_support {

namespace fs = std::filesystem;

inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct outcome {
  bool started = false;   // the child was forked and reaped
  bool exited = false;    // ended by exit, not by a signal
  int status = -1;        // the exit status, or 128 + the signal
  std::string out;        // standard output, whole
  std::string err;        // standard error, whole
  long peak_rss_kib = 0;  // the child's peak resident set
};

// Runs argv[0] with the rest of argv in folder `cwd`; the captures are files
// in `capture_dir`, removed afterwards.
inline outcome run_program(const fs::path& cwd, const std::vector<std::string>& argv,
                           const fs::path& capture_dir) {
  const fs::path out_path = capture_dir / "stdout.capture";
  const fs::path err_path = capture_dir / "stderr.capture";
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  outcome o;
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || chdir(cwd.c_str()) != 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execv(args[0], args.data());
    _exit(127);
  }
  int ws = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &ws, 0, &usage) != pid) return o;
  o.started = true;
  o.exited = WIFEXITED(ws);
  o.status = o.exited ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  o.peak_rss_kib = usage.ru_maxrss;
  o.out = read_text(out_path);
  o.err = read_text(err_path);
  std::error_code ec;
  fs::remove(out_path, ec);
  fs::remove(err_path, ec);
  return o;
}

}  // namespace zpk::test_support
