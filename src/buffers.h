// The memory of one zpk run: its input buffer, output buffer and prediction
// table, taken in as few pieces as the system allows.
//
// Where the system has anonymous mappings, the buffers are carved out of at
// most three of them, each on a 2 MiB boundary and, where the system knows
// the advice, marked for huge pages (see buffers.cpp for why). Without
// mappings, and in sanitizer builds (ZPK_HEAP_BUFFERS), each buffer is a heap
// block of its own, whose bounds the sanitizers watch and whose allocation the
// tests can refuse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#if !defined(ZPK_HEAP_BUFFERS) && defined(__has_include)
#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#if defined(MAP_ANONYMOUS) || defined(MAP_ANON)
#define ZPK_MAPPED_BUFFERS 1
#endif
#endif
#endif

namespace zpk::cli {

#ifdef ZPK_MAPPED_BUFFERS
// One anonymous mapping holding buffers of the run.
struct mapping {
  std::uint8_t* base = nullptr;
  std::size_t size = 0;
};

// The mappings of one run.
//   maps        every mapping made, at most one per buffer
//   spare       the untouched rest of the last mapping, where the next
//               buffer is carved
struct buffers {
  mapping maps[3];
  std::size_t map_count = 0;
  std::uint8_t* spare = nullptr;
  std::size_t spare_size = 0;
};
#else
// Heap blocks need no bookkeeping of their own.
struct buffers {};
#endif

// A block of n bytes, aligned for any type (a mapped one on a cache line), or
// null when it cannot be had; 0 bytes, and a size that does not fit the
// address space, cannot be had either. A mapped block reads as zeros; a heap
// block is not cleared.
void* allocate(buffers& b, std::uint64_t n);

// Prepares one piece for the blocks of these sizes, to be allocated next, so
// that they lie side by side. When it cannot be had nothing changes: each
// block is then taken, or refused, on its own. Heap blocks are always taken
// on their own.
void reserve(buffers& b, std::initializer_list<std::uint64_t> sizes);

// Gives back every block taken from b: heap blocks one by one in the order
// listed (null entries are skipped), mapped blocks all at once with their
// mappings. Afterwards b can be used again.
void release(buffers& b, std::initializer_list<void*> blocks);

}  // namespace zpk::cli
