// The builds of the loader's unpacker in one test program: the default
// 32-bit table and the two compact ones (tests/loader/CMakeLists.txt renames
// their functions).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zpk_load.h"

extern "C" {
int zpk_load_24(const std::uint8_t* packed, std::size_t packed_size, std::uint8_t* out,
                std::size_t out_capacity, void* table, std::size_t* declared);
int zpk_load_in_place_24(std::uint8_t* buf, std::size_t buf_size, std::size_t packed_size, void* table,
                         std::size_t* declared);
int zpk_load_20(const std::uint8_t* packed, std::size_t packed_size, std::uint8_t* out,
                std::size_t out_capacity, void* table, std::size_t* declared);
int zpk_load_in_place_20(std::uint8_t* buf, std::size_t buf_size, std::size_t packed_size, void* table,
                         std::size_t* declared);
}

namespace zpk::test {

struct loader {
  const char* name;
  unsigned bits;
  int (*load)(const std::uint8_t*, std::size_t, std::uint8_t*, std::size_t, void*, std::size_t*);
  int (*in_place)(std::uint8_t*, std::size_t, std::size_t, void*, std::size_t*);

  std::size_t table_bytes() const { return std::size_t{8192} * bits; }
  // The largest declared size the table's entries can address.
  std::uint64_t max_declared() const { return bits == 32 ? UINT32_MAX : std::uint64_t{1} << bits; }
};

inline const std::array<loader, 3> loaders = {{
    {"32-bit table", 32, zpk_load, zpk_load_in_place},
    {"24-bit table", 24, zpk_load_24, zpk_load_in_place_24},
    {"20-bit table", 20, zpk_load_20, zpk_load_in_place_20},
}};

static_assert(ZPK_LOAD_TABLE_BYTES == 262144);
static_assert(ZPK_LOAD_SLACK == 0);

// A table of the loader's width, filled with garbage: its contents on entry
// must not matter.
inline std::vector<std::uint32_t> dirty_table(const loader& l) {
  return std::vector<std::uint32_t>(l.table_bytes() / 4, 0xA5A5A5A5u);
}

// The loader's return values, zpk_status's.
inline constexpr int load_ok = 0, load_too_small = 1, load_unknown_method = 3, load_no_room = 4,
                     load_damaged = 5;

struct loaded {
  int rc;
  std::size_t declared;
  std::vector<std::uint8_t> data;  // the first declared bytes, on success
};

// zpk_load into a buffer of exactly capacity bytes on the heap, so that a
// sanitizer sees any store past it.
inline loaded load_with(const loader& l, const std::vector<std::uint8_t>& packed, std::size_t capacity) {
  std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[capacity]);
  std::vector<std::uint32_t> table = dirty_table(l);
  // The stream on the heap too, exactly its size.
  std::unique_ptr<std::uint8_t[]> in(new std::uint8_t[packed.size()]);
  std::copy(packed.begin(), packed.end(), in.get());
  loaded r{};
  r.declared = 12345;
  r.rc = l.load(in.get(), packed.size(), out.get(), capacity, table.data(), &r.declared);
  if (r.rc == load_ok) r.data.assign(out.get(), out.get() + r.declared);
  return r;
}

// zpk_load_in_place with the stream in the last bytes of a buffer of
// buf_size bytes, exactly that size on the heap.
inline loaded load_in_place_with(const loader& l, const std::vector<std::uint8_t>& packed, std::size_t buf_size) {
  std::unique_ptr<std::uint8_t[]> buf(new std::uint8_t[buf_size]);
  std::fill(buf.get(), buf.get() + buf_size, std::uint8_t{0xEE});
  if (packed.size() <= buf_size) std::copy(packed.begin(), packed.end(), buf.get() + (buf_size - packed.size()));
  std::vector<std::uint32_t> table = dirty_table(l);
  loaded r{};
  r.declared = 12345;
  r.rc = l.in_place(buf.get(), buf_size, packed.size(), table.data(), &r.declared);
  if (r.rc == load_ok) r.data.assign(buf.get(), buf.get() + r.declared);
  return r;
}

}  // namespace zpk::test
