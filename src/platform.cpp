// The command's system helpers (see platform.h): the Windows forms where
// _WIN32 is defined (MinGW-w64 and MSVC alike), the POSIX forms elsewhere.

#include "platform.h"

#include <cstdlib>
#include <vector>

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
#else
#include <sys/stat.h>
#endif

namespace zpk::cli {

// ---------------------------------------------------------------------------
// UTF-8 and UTF-16, the same on every system.

namespace {

constexpr char16_t replacement = 0xFFFD;

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// One code point (or encoded surrogate) from s at i, or -1 when the bytes
// there are not a complete, shortest sequence; `length` is its byte count.
long decode_one(std::string_view s, std::size_t i, std::size_t& length) {
  const auto lead = static_cast<unsigned char>(s[i]);
  if (lead < 0x80) {
    length = 1;
    return lead;
  }
  long cp = 0;
  long smallest = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1F, smallest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0F, smallest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07, smallest = 0x10000;
  } else {
    return -1;
  }
  if (s.size() - i < length) return -1;
  for (std::size_t k = 1; k < length; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if (!continuation(c)) return -1;
    cp = cp << 6 | (c & 0x3F);
  }
  if (cp < smallest || cp > 0x10FFFF) return -1;
  return cp;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool high_surrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool low_surrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

std::u16string utf16_of(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    std::size_t length = 1;
    const long cp = decode_one(utf8, i, length);
    if (cp < 0) {
      out += replacement;
      i += 1;
      continue;
    }
    if (cp >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += length;
  }
  return out;
}

std::string utf8_of(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size() * 3);
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    const char16_t u = utf16[i];
    if (high_surrogate(u) && i + 1 < utf16.size() && low_surrogate(utf16[i + 1])) {
      const std::uint32_t high = std::uint32_t{u} - 0xD800;
      const std::uint32_t low = std::uint32_t{utf16[i + 1]} - 0xDC00;
      append_utf8(out, 0x10000 + (high << 10 | low));
      ++i;
    } else {
      append_utf8(out, u);  // a lone surrogate as its own three bytes
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// The system calls.

#ifdef _WIN32

namespace {

std::wstring wide(const char* utf8) {
  const std::u16string w = utf16_of(utf8);
  return std::wstring(w.begin(), w.end());
}

file_identity identity_of_handle(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  file_identity id;
  if (h == INVALID_HANDLE_VALUE || GetFileInformationByHandle(h, &info) == 0) return id;
  id.known = true;
  id.directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  id.volume = info.dwVolumeSerialNumber;
  id.index = std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
  return id;
}

}  // namespace

char** utf8_arguments(int& argc, char** argv) {
  int count = 0;
  LPWSTR* wargv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wargv == nullptr) return argv;
  static std::vector<std::string> strings;
  static std::vector<char*> pointers;
  for (int i = 0; i < count; ++i) {
    const std::wstring_view w(wargv[i]);
    strings.push_back(utf8_of(std::u16string(w.begin(), w.end())));
  }
  LocalFree(wargv);
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  argc = count;
  return pointers.data();
}

void binary_standard_output() { _setmode(_fileno(stdout), _O_BINARY); }

void print_name(const char* name) {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (out == INVALID_HANDLE_VALUE || out == nullptr || GetConsoleMode(out, &mode) == 0) {
    std::fputs(name, stdout);
    return;
  }
  std::fflush(stdout);
  const std::wstring w = wide(name);
  DWORD written = 0;
  WriteConsoleW(out, w.data(), static_cast<DWORD>(w.size()), &written, nullptr);
}

std::FILE* open_file(const char* name, const char* mode) {
  return _wfopen(wide(name).c_str(), wide(mode).c_str());
}

std::int64_t tell_stream(std::FILE* f) { return _ftelli64(f); }

void seek_stream(std::FILE* f, std::int64_t offset, int origin) { _fseeki64(f, offset, origin); }

file_identity identify(std::FILE* f) {
  return identity_of_handle(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f))));
}

// No access asked for: the name need not be readable to be recognised, and
// nothing is created or changed.
file_identity identify(const char* name) {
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
  id.volume = static_cast<std::uint64_t>(st.st_dev);
  id.index = static_cast<std::uint64_t>(st.st_ino);
  return id;
}

}  // namespace

char** utf8_arguments(int&, char** argv) { return argv; }

void binary_standard_output() {}

void print_name(const char* name) { std::fputs(name, stdout); }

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
  if (stat(name, &st) != 0) return {};
  return identity_of_stat(st);
}

#endif

}  // namespace zpk::cli
