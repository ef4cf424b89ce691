// Helpers shared by the fuzz targets: an always-on check that aborts (so that
// libFuzzer records the input as a crash and the replay driver fails), and the
// output room handed to the decoders under test.
#pragma once

// Reserved address space with an inaccessible end: mmap and mprotect where
// the system has them, VirtualAlloc on Windows.
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "codec.h"

namespace zpk_fuzz {

[[noreturn]] inline void check_failed(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
  std::abort();
}

// Unlike assert(), stays in release builds: the replay tests run in them.
#define FUZZ_CHECK(cond)                                              \
  do {                                                                \
    if (!(cond)) ::zpk_fuzz::check_failed(#cond, __FILE__, __LINE__); \
  } while (0)

inline std::uint32_t declared_size(const std::uint8_t* packed) {
  return std::uint32_t{packed[1]} | std::uint32_t{packed[2]} << 8 | std::uint32_t{packed[3]} << 16 |
         std::uint32_t{packed[4]} << 24;
}

// Output room of an exact capacity for a decoder under test.
//
// A declared size may ask for anything up to 4 GiB + 64 KiB of room, and
// arbitrary inputs ask for sizes in that range most of the time. Refusing them
// would leave the largest declared sizes, where 32-bit arithmetic goes wrong,
// unfuzzed; allocating them is impossible. So above heap_limit the room is
// reserved as address space and committed only where the decoder writes, and
// it ends flush against an inaccessible page: a store at or past the capacity
// faults at once, as AddressSanitizer reports it for a heap block. Small rooms
// come from the heap, where AddressSanitizer guards both ends.
class output_room {
 public:
  static constexpr std::uint64_t heap_limit = std::uint64_t{4} << 20;

  explicit output_room(std::uint64_t capacity) : capacity_(capacity) {
    if (capacity <= heap_limit) {
      heap_ = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
      data_ = heap_.get();
      return;
    }
    const std::uint64_t page = page_size();
    const std::uint64_t span = (capacity + page - 1) / page * page;
    map_size_ = span + page;
    map_base_ = reserve_with_guard(map_size_, span);
    data_ = map_base_ + (span - capacity);
  }
  ~output_room() {
    if (map_base_ != nullptr) release(map_base_, map_size_);
  }
  output_room(const output_room&) = delete;
  output_room& operator=(const output_room&) = delete;

  std::uint8_t* data() { return data_; }
  std::size_t size() const { return static_cast<std::size_t>(capacity_); }

 private:
#ifdef _WIN32
  static std::uint64_t page_size() {
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return info.dwPageSize;
  }
  // Windows charges committed pages against its commit limit at once, though
  // it backs them only when they are touched.
  static std::uint8_t* reserve_with_guard(std::size_t size, std::size_t usable) {
    void* base = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
    FUZZ_CHECK(base != nullptr);
    FUZZ_CHECK(VirtualAlloc(base, usable, MEM_COMMIT, PAGE_READWRITE) != nullptr);
    return static_cast<std::uint8_t*>(base);
  }
  static void release(std::uint8_t* base, std::size_t) { VirtualFree(base, 0, MEM_RELEASE); }
#else
  static std::uint64_t page_size() { return static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)); }
  static std::uint8_t* reserve_with_guard(std::size_t size, std::size_t usable) {
    void* base = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    FUZZ_CHECK(base != MAP_FAILED);
    FUZZ_CHECK(mprotect(base, usable, PROT_READ | PROT_WRITE) == 0);
    return static_cast<std::uint8_t*>(base);
  }
  static void release(std::uint8_t* base, std::size_t size) { munmap(base, size); }
#endif

  std::uint64_t capacity_;
  std::unique_ptr<std::uint8_t[]> heap_;
  std::uint8_t* map_base_ = nullptr;
  std::size_t map_size_ = 0;
  std::uint8_t* data_ = nullptr;
};

// The prediction table, workspace that every input reuses: the codec fills it
// at the start of each run.
inline std::vector<std::uint32_t>& table() {
  static std::vector<std::uint32_t> t(zpk::htable_entries);
  return t;
}

// The packing level for an input: the level its byte names (modulo 10), or,
// when ZPK_FUZZ_LEVEL holds one digit, that level for every input, so that a
// run can spend all its time on the slowest and deepest search.
inline int level_for(std::uint8_t byte) {
  static const int fixed = [] {
    const char* v = std::getenv("ZPK_FUZZ_LEVEL");
    if (v != nullptr && std::strlen(v) == 1 && v[0] >= '0' && v[0] - '0' <= zpk::max_level) return v[0] - '0';
    return -1;
  }();
  return fixed >= 0 ? fixed : byte % (zpk::max_level + 1);
}

// Plain data of at least min_plain_size bytes packed at the level its last
// byte names (level_for), so that the decoders meet the searching packer's
// streams too.
inline std::vector<std::uint8_t> packed_at_its_level(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> packed(zpk::pack_capacity(size));
  const zpk::pack_result p =
      zpk::pack_level(data, size, packed.data(), packed.size(), table().data(), level_for(data[size - 1]));
  FUZZ_CHECK(p.st == zpk::status::ok);
  packed.resize(p.packed_size);
  return packed;
}

// One flipped bit past the method byte of a stream packed from data: the
// declared size, a plain byte of the header, a flag byte or a literal, as the
// input's first byte and size decide.
inline void flip_a_bit(std::vector<std::uint8_t>& packed, const std::uint8_t* data, std::size_t size) {
  const std::size_t at = 1 + (std::size_t{data[0]} * 131 + size) % (packed.size() - 1);
  packed[at] ^= static_cast<std::uint8_t>(1u << (size % 8));
}

}  // namespace zpk_fuzz
