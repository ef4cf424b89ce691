// The command's system helpers (see platform.h): the Windows forms where
// _WIN32 is defined (MinGW-w64 and MSVC alike), the POSIX forms elsewhere.

#include "platform.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#include <fcntl.h>
#include <io.h>

#include <string>
#include <vector>
#else
#include <sys/stat.h>
#if __has_include(<unistd.h>)
#include <unistd.h>
// Set only where unistd.h exists; without it standard_output_is_terminal has no isatty to call and
// answers false.
#define ZPK_HAVE_ISATTY 1
#endif
#endif

namespace zpk::cli {

#ifdef _WIN32

namespace {

std::wstring wide(const char* utf8) {
  const std::u16string w = utf16_of(utf8);
  // wchar_t is 16 bits on Windows, so copying unit by unit keeps surrogate pairs and lone
  // surrogates intact.
  return std::wstring(w.begin(), w.end());
}

file_identity identity_of_handle(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  file_identity id;
  // A bad handle or a failed query leaves known false, and same_file then matches it with nothing.
  if (h == INVALID_HANDLE_VALUE || GetFileInformationByHandle(h, &info) == 0) return id;
  id.known = true;
  id.directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  id.volume = info.dwVolumeSerialNumber;
  // The two 32-bit halves form one 64-bit index: high 1 and low 2 give 0x100000002. Widening
  // before the shift keeps the high half from being lost.
  id.index = std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
  return id;
}

}  // namespace

char** utf8_arguments(int& argc, char** argv) {
  int count = 0;
  LPWSTR* wargv = CommandLineToArgvW(GetCommandLineW(), &count);
  // When the split fails, argc and argv both stay as the C runtime gave them, so they still agree.
  if (wargv == nullptr) return argv;
  static std::vector<std::string> strings;
  static std::vector<char*> pointers;
  for (int i = 0; i < count; ++i) {
    const std::wstring_view w(wargv[i]);
    strings.push_back(utf8_of(std::u16string(w.begin(), w.end())));
  }
  LocalFree(wargv);
  // Pointers are taken only once strings has stopped growing: a push_back that reallocates moves
  // the strings, and data() of a short one may lie inside the moved object.
  for (std::string& s : strings) pointers.push_back(s.data());
  // Keeps the rule that argv[argc] is null; argc does not count this entry.
  pointers.push_back(nullptr);
  argc = count;
  return pointers.data();
}

void binary_standard_output() { _setmode(_fileno(stdout), _O_BINARY); }

void print_name(const char* name) {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  // GetConsoleMode fails for a pipe or a file, which sends the name through the stream as UTF-8
  // bytes.
  if (out == INVALID_HANDLE_VALUE || out == nullptr || GetConsoleMode(out, &mode) == 0) {
    std::fputs(name, stdout);
    return;
  }
  // WriteConsoleW bypasses the stream's buffer, so a label still waiting there would otherwise
  // appear after the name.
  std::fflush(stdout);
  const std::wstring w = wide(name);
  DWORD written = 0;
  WriteConsoleW(out, w.data(), static_cast<DWORD>(w.size()), &written, nullptr);
}

// A console, not the NUL device, which the C runtime's _isatty also takes for
// a character device.
bool standard_output_is_terminal() {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  return out != INVALID_HANDLE_VALUE && out != nullptr && GetConsoleMode(out, &mode) != 0;
}

std::FILE* open_file(const char* name, const char* mode) {
  return _wfopen(wide(name).c_str(), wide(mode).c_str());
}

std::int64_t tell_stream(std::FILE* f) { return _ftelli64(f); }

void seek_stream(std::FILE* f, std::int64_t offset, int origin) { _fseeki64(f, offset, origin); }

file_identity identify(std::FILE* f) {
  // The handle still belongs to the stream, so it is not closed here.
  return identity_of_handle(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f))));
}

// No access asked for: the name need not be readable to be recognised, and
// nothing is created or changed.
file_identity identify(const char* name) {
  // Backup semantics let a directory be opened too. OPEN_EXISTING makes a missing name fail, which
  // yields an unknown identity.
  const HANDLE h = CreateFileW(wide(name).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  const file_identity id = identity_of_handle(h);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  return id;
}

#else

namespace {

file_identity identity_of_stat(const struct stat& st) {
  file_identity id;
  id.known = true;
  id.directory = S_ISDIR(st.st_mode);
  // Inode numbers are unique only within one device, so both values are needed.
  id.volume = static_cast<std::uint64_t>(st.st_dev);
  id.index = static_cast<std::uint64_t>(st.st_ino);
  return id;
}

}  // namespace

char** utf8_arguments(int&, char** argv) { return argv; }

void binary_standard_output() {}

void print_name(const char* name) { std::fputs(name, stdout); }

#ifdef ZPK_HAVE_ISATTY
bool standard_output_is_terminal() { return isatty(fileno(stdout)) == 1; }
#else
bool standard_output_is_terminal() { return false; }
#endif

std::FILE* open_file(const char* name, const char* mode) { return std::fopen(name, mode); }

std::int64_t tell_stream(std::FILE* f) { return std::ftell(f); }

void seek_stream(std::FILE* f, std::int64_t offset, int origin) {
  std::fseek(f, static_cast<long>(offset), origin);
}

file_identity identify(std::FILE* f) {
  struct stat st {};
  if (fstat(fileno(f), &st) != 0) return {};
  return identity_of_stat(st);
}

file_identity identify(const char* name) {
  struct stat st {};
  // stat, unlike lstat, describes a link's target, so an output name linking to the input compares
  // equal to it.
  if (stat(name, &st) != 0) return {};
  return identity_of_stat(st);
}

#endif

}  // namespace zpk::cli
