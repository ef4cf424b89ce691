// Times whole processes: wall time from fork to reaped exit, and peak
// resident memory, for a list of commands run in interleaved rounds.
//
//   zpk_proctime [-r ROUNDS] [-w WARMUP] COMMANDS
//
// Each line of COMMANDS is one command, fields separated by tabs:
//
//   label  stdin  stdout  [NAME=VALUE...]  program  arg...
//
// where stdin and stdout are file names, or "-" for /dev/null; stderr is
// inherited so that a failing tool still says why. Fields of the form
// NAME=VALUE before the program are set in its environment, as env(1) and the
// shell take them (levels.sh gives each run its ZPK_LEVEL so), without a
// process of env's own in the time. Each round runs every
// command once, in a fresh shuffled order, so that a burst of noise on the
// machine lands on all tools alike rather than on whichever ran then. The
// first WARMUP rounds are run and discarded. Any command that exits non-zero
// ends the run with status 1.
//
// Prints one tab-separated line per label:
//
//   label  runs  median_ms  min_ms  q1_ms  q3_ms  rss_median_kib  rss_max_kib  minflt_median
//
// Peak memory is the child's ru_maxrss from wait4(), the same figure that
// /usr/bin/time reports as %M; minflt is its count of minor page faults
// (%R), which is where touching fresh memory shows up. The child is made by fork() rather than
// vfork(): a vfork child shares the parent's address space until exec, and
// the kernel would count the parent's resident pages in the child's peak.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct command {
  std::string label;
  std::string in;
  std::string out;
  std::vector<std::string> argv;
  std::vector<std::string> env;  // the whole environment of the child, NAME=VALUE
  std::vector<double> ms;
  std::vector<long> rss_kib;
  std::vector<long> minflt;
};

std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

// NAME=VALUE with NAME a shell variable name: an environment assignment.
bool is_assignment(const std::string& field) {
  const std::size_t eq = field.find('=');
  if (eq == 0 || eq == std::string::npos) return false;
  if (std::isdigit(static_cast<unsigned char>(field[0]))) return false;
  return std::all_of(field.begin(), field.begin() + static_cast<std::ptrdiff_t>(eq),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// The child's environment: this process's, with the command's assignments in
// place of any variables of the same names.
std::vector<std::string> child_environment(const std::vector<std::string>& assignments) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string var = *e;
    const std::string name = var.substr(0, var.find('='));
    const bool replaced = std::any_of(assignments.begin(), assignments.end(), [&](const std::string& a) {
      return a.compare(0, name.size() + 1, name + "=") == 0;
    });
    if (!replaced) env.push_back(var);
  }
  env.insert(env.end(), assignments.begin(), assignments.end());
  return env;
}

bool read_commands(const char* path, std::vector<command>& commands) {
  std::FILE* f = std::fopen(path, "r");
  if (f == nullptr) {
    std::fprintf(stderr, "zpk_proctime: cannot open %s: %s\n", path, std::strerror(errno));
    return false;
  }
  std::string line;
  int c;
  bool ok = true;
  unsigned lineno = 0;
  for (;;) {
    c = std::fgetc(f);
    if (c != '\n' && c != EOF) {
      line.push_back(static_cast<char>(c));
      continue;
    }
    ++lineno;
    if (!line.empty()) {
      std::vector<std::string> fields = split_tabs(line);
      if (fields.size() < 4 || fields[0].empty() || fields[3].empty()) {
        std::fprintf(stderr, "zpk_proctime: %s:%u: need label, stdin, stdout and a program\n", path,
                     lineno);
        ok = false;
        break;
      }
      command cmd;
      cmd.label = fields[0];
      cmd.in = fields[1];
      cmd.out = fields[2];
      auto program = fields.begin() + 3;
      std::vector<std::string> assignments;
      for (; program != fields.end() && is_assignment(*program); ++program) assignments.push_back(*program);
      if (program == fields.end()) {
        std::fprintf(stderr, "zpk_proctime: %s:%u: no program after the assignments\n", path, lineno);
        ok = false;
        break;
      }
      cmd.argv.assign(program, fields.end());
      cmd.env = child_environment(assignments);
      commands.push_back(std::move(cmd));
    }
    line.clear();
    if (c == EOF) break;
  }
  std::fclose(f);
  if (ok && commands.empty()) {
    std::fprintf(stderr, "zpk_proctime: %s holds no command\n", path);
    ok = false;
  }
  return ok;
}

double now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) * 1e-6;
}

// Runs one command to completion. Only async-signal-safe calls happen
// between fork and exec.
bool run_once(const command& cmd, double& ms, long& rss_kib, long& minflt) {
  std::vector<char*> argv;
  for (const std::string& a : cmd.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : cmd.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const char* in = cmd.in == "-" ? "/dev/null" : cmd.in.c_str();
  const char* out = cmd.out == "-" ? "/dev/null" : cmd.out.c_str();

  const double start = now_ms();
  const pid_t pid = fork();
  if (pid < 0) {
    std::fprintf(stderr, "zpk_proctime: fork: %s\n", std::strerror(errno));
    return false;
  }
  if (pid == 0) {
    const int fd_in = open(in, O_RDONLY);
    const int fd_out = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd_in < 0 || fd_out < 0 || dup2(fd_in, 0) < 0 || dup2(fd_out, 1) < 0) _exit(126);
    close(fd_in);
    close(fd_out);
    environ = envp.data();  // a plain store: safe between fork and exec, and execvp still searches PATH
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  while (wait4(pid, &status, 0, &ru) < 0) {
    if (errno != EINTR) {
      std::fprintf(stderr, "zpk_proctime: wait4: %s\n", std::strerror(errno));
      return false;
    }
  }
  ms = now_ms() - start;
  rss_kib = ru.ru_maxrss;
  minflt = ru.ru_minflt;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "zpk_proctime: %s: ", cmd.label.c_str());
    if (WIFEXITED(status)) {
      std::fprintf(stderr, "exit status %d", WEXITSTATUS(status));
      if (WEXITSTATUS(status) == 127) std::fprintf(stderr, " (could not run %s)", argv[0]);
    } else {
      std::fprintf(stderr, "killed by signal %d", WTERMSIG(status));
    }
    std::fprintf(stderr, "\n");
    return false;
  }
  return true;
}

// Quantile by linear interpolation between closest ranks; v is sorted.
double quantile(const std::vector<double>& v, double q) {
  const double pos = q * static_cast<double>(v.size() - 1);
  const std::size_t lo = static_cast<std::size_t>(pos);
  const std::size_t hi = std::min(lo + 1, v.size() - 1);
  return v[lo] + (v[hi] - v[lo]) * (pos - static_cast<double>(lo));
}

bool parse_count(const char* s, unsigned& out) {
  char* end = nullptr;
  const unsigned long v = std::strtoul(s, &end, 10);
  if (end == s || *end != '\0' || v > 1000000) return false;
  out = static_cast<unsigned>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned rounds = 21;
  unsigned warmup = 2;
  int opt;
  bool usage = false;
  while ((opt = getopt(argc, argv, "r:w:")) != -1) {
    if (opt == 'r' && parse_count(optarg, rounds) && rounds > 0) continue;
    if (opt == 'w' && parse_count(optarg, warmup)) continue;
    usage = true;
  }
  if (usage || optind + 1 != argc) {
    std::fprintf(stderr, "usage: zpk_proctime [-r ROUNDS] [-w WARMUP] COMMANDS\n");
    return 2;
  }
  std::vector<command> commands;
  if (!read_commands(argv[optind], commands)) return 1;

  std::vector<std::size_t> order(commands.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::uint64_t rng = 0x243f6a8885a308d3;  // fixed: two runs shuffle alike
  for (unsigned round = 0; round < warmup + rounds; ++round) {
    for (std::size_t i = order.size(); i > 1; --i) {
      rng = rng * 6364136223846793005u + 1442695040888963407u;
      std::swap(order[i - 1], order[(rng >> 33) % i]);
    }
    for (const std::size_t k : order) {
      double ms = 0;
      long rss = 0, minflt = 0;
      if (!run_once(commands[k], ms, rss, minflt)) return 1;
      if (round >= warmup) {
        commands[k].ms.push_back(ms);
        commands[k].rss_kib.push_back(rss);
        commands[k].minflt.push_back(minflt);
      }
    }
  }

  std::printf("label\truns\tmedian_ms\tmin_ms\tq1_ms\tq3_ms\trss_median_kib\trss_max_kib\tminflt_median\n");
  for (command& c : commands) {
    std::sort(c.ms.begin(), c.ms.end());
    std::sort(c.rss_kib.begin(), c.rss_kib.end());
    std::sort(c.minflt.begin(), c.minflt.end());
    std::printf("%s\t%zu\t%.4f\t%.4f\t%.4f\t%.4f\t%ld\t%ld\t%ld\n", c.label.c_str(), c.ms.size(),
                quantile(c.ms, 0.5), c.ms.front(), quantile(c.ms, 0.25), quantile(c.ms, 0.75),
                c.rss_kib[c.rss_kib.size() / 2], c.rss_kib.back(), c.minflt[c.minflt.size() / 2]);
  }
  return 0;
}
