// What the command needs of the system where systems differ, one helper per
// concern, so that zpk32.cpp reads the same everywhere. Each helper has a
// POSIX form and a Windows form (MinGW-w64 and MSVC); platform.cpp chooses by
// feature tests.
//
// Names are UTF-8 inside the command on every system. POSIX hands over the
// argument bytes as they are. Windows keeps names in UTF-16, and its narrow
// interfaces know only the ANSI code page, so there the arguments are taken
// from the wide command line and every name goes back to UTF-16 at the system
// call. Unpaired surrogates, which Windows names may hold, travel through the
// UTF-8 form as their three-byte sequences (the generalised UTF-8 that such
// names need), so every name Windows allows comes back unchanged.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace zpk::cli {

// The arguments in UTF-8. POSIX: argv itself. Windows: the wide command line,
// split by CommandLineToArgvW (the C runtime's rules of quotes and
// backslashes) and converted, with argc set to its count; the strings live
// until the process ends.
char** utf8_arguments(int& argc, char** argv);

// Standard output in binary mode: every "\n" leaves as the single byte, as on
// POSIX (Windows would otherwise write CR LF in its place).
void binary_standard_output();

// Writes a file name to standard output as the user typed it: on a Windows
// console as UTF-16 text through the console itself (the console's code page
// may lack its characters), otherwise its UTF-8 bytes, through the stream's
// buffer like every other text.
void print_name(const char* name);

// Whether standard output is a terminal a person watches (a Windows console),
// so that the command may show what only a person needs. False for a pipe, a
// file or a device, and on a system that cannot tell.
bool standard_output_is_terminal();

// fopen for a UTF-8 name.
std::FILE* open_file(const char* name, const char* mode);

// The position of a stream and a seek, in 64 bits on every system (Windows's
// long, which ftell and fseek take, is 32 bits). -1 when it cannot be told.
std::int64_t tell_stream(std::FILE* f);
void seek_stream(std::FILE* f, std::int64_t offset, int origin);

// Which file a stream or a name is: POSIX device and inode, Windows volume
// serial number and file index. Links and other spellings of one path give
// the same identity.
struct file_identity {
  bool known = false;      // false: the name does not exist (or cannot be examined)
  bool directory = false;
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
};
file_identity identify(std::FILE* f);
file_identity identify(const char* name);  // follows symbolic links
inline bool same_file(const file_identity& a, const file_identity& b) {
  return a.known && b.known && a.volume == b.volume && a.index == b.index;
}

// The conversions behind the Windows forms, pure and the same on every
// system. Invalid UTF-8 bytes become U+FFFD each.
std::u16string utf16_of(std::string_view utf8);
std::string utf8_of(std::u16string_view utf16);

}  // namespace zpk::cli
