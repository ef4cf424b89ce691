// Running a program the way a script runs zpk: in a given folder, standard
// input empty, standard output and standard error each captured whole, the
// exit status and the peak resident memory of the child reported. A POSIX
// form (fork and exec) and a Windows form (CreateProcessW); and a fresh
// scratch folder, which both sets of command tests need.
//
// (Not named process.h: that is a header of the Windows C runtime, which
// MinGW's pthread.h includes.)
#pragma once

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstdlib>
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

// A path from a UTF-8 name (fs::path takes a plain string in the ANSI code
// page on Windows).
inline fs::path utf8_path(const std::string& name) {
  return fs::path(std::u8string(name.begin(), name.end()));
}

inline std::string utf8_string(const fs::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

struct outcome {
  bool started = false;   // the child was started and reaped
  bool exited = false;    // ended by exit, not by a signal (or, on Windows, an exception)
  int status = -1;        // the exit status, or 128 + the signal (Windows: the exception code)
  std::string out;        // standard output, whole
  std::string err;        // standard error, whole
  long peak_rss_kib = 0;  // the child's peak resident set
};

// A new empty folder under `parent` whose name starts with `prefix`; empty
// when none could be made.
inline fs::path make_unique_directory(const fs::path& parent, const std::string& prefix) {
#ifdef _WIN32
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path p = parent / (prefix + std::to_string(GetCurrentProcessId()) + "-" +
                                 std::to_string(counter++) + "-" + std::to_string(GetTickCount64() % 100000));
    std::error_code ec;
    if (fs::create_directory(p, ec)) return p;
  }
  return {};
#else
  std::string tmpl = (parent / (prefix + "XXXXXX")).string();
  if (mkdtemp(tmpl.data()) == nullptr) return {};
  return tmpl;
#endif
}

#ifdef _WIN32

inline std::wstring wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
  return w;
}

// One argument as the C runtime's parser (and CommandLineToArgvW) reads it
// back: quoted when it holds a blank or a quote or is empty; backslashes
// doubled only where a quote follows them.
inline std::wstring quoted_argument(const std::wstring& a) {
  if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos) return a;
  std::wstring q = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : a) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    q.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    q += c;
  }
  q.append(backslashes * 2, L'\\');
  q += L'"';
  return q;
}

inline HANDLE inheritable_file(const fs::path& p, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return CreateFileW(p.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, disposition,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

#endif

// Runs argv[0] with the rest of argv in folder `cwd`; the captures are files
// in `capture_dir`, removed afterwards. The arguments are UTF-8.
inline outcome run_program(const fs::path& cwd, const std::vector<std::string>& argv,
                           const fs::path& capture_dir) {
  const fs::path out_path = capture_dir / "stdout.capture";
  const fs::path err_path = capture_dir / "stderr.capture";
  outcome o;
#ifdef _WIN32
  std::wstring command_line;
  for (const auto& a : argv) command_line += (command_line.empty() ? L"" : L" ") + quoted_argument(wide(a));
  const HANDLE in = inheritable_file(L"NUL", GENERIC_READ, OPEN_EXISTING);
  const HANDLE out = inheritable_file(out_path, GENERIC_WRITE, CREATE_ALWAYS);
  const HANDLE err = inheritable_file(err_path, GENERIC_WRITE, CREATE_ALWAYS);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  const std::wstring application = wide(argv[0]);
  const bool created = in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE &&
                       err != INVALID_HANDLE_VALUE &&
                       CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, cwd.c_str(), &si, &pi) != 0;
  for (const HANDLE h : {in, out, err})
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  if (!created) return o;
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  PROCESS_MEMORY_COUNTERS memory{};
  if (K32GetProcessMemoryInfo(pi.hProcess, &memory, sizeof memory) != 0)
    o.peak_rss_kib = static_cast<long>(memory.PeakWorkingSetSize / 1024);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  o.started = true;
  // An unhandled exception ends a process with its NTSTATUS code, the
  // counterpart of a signal.
  o.exited = code < 0xC0000000u;
  o.status = static_cast<int>(code);
#else
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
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
#endif
  o.out = read_text(out_path);
  o.err = read_text(err_path);
  std::error_code ec;
  fs::remove(out_path, ec);
  fs::remove(err_path, ec);
  return o;
}

}  // namespace zpk::test_support
