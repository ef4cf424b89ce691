// The buffers of one zpk run: anonymous mappings where the system has them,
// else the heap (see buffers.h).

#include "buffers.h"

#include <cstdlib>
#include <iterator>

namespace zpk::cli {

#ifdef ZPK_MAPPED_BUFFERS
namespace {

// A small run spends more time taking page faults than coding: on the
// machines measured every first touch of a 4 KiB page costs a few
// microseconds, and one 2 MiB page costs about as much as 60 small ones. So
// the buffers are carved out of as few anonymous mappings as possible, each
// starting on a 2 MiB boundary and, where the system offers the advice,
// marked for huge pages; a small run's buffers all share one 2 MiB mapping
// and so come in with one fault. Where the advice is missing (or compiled out
// with ZPK_NO_HUGE_PAGES) the same mappings work with small pages, or with
// whatever the system makes of an aligned 2 MiB stretch on its own.

#ifdef MAP_ANONYMOUS
constexpr int anonymous = MAP_ANONYMOUS;
#else
constexpr int anonymous = MAP_ANON;
#endif

constexpr std::size_t huge_page = std::size_t{2} << 20;
constexpr std::size_t small_page = 4096;
// Each buffer starts on a cache line.
constexpr std::size_t buffer_alignment = 64;

constexpr std::size_t round_up(std::size_t n, std::size_t unit) { return (n + unit - 1) / unit * unit; }

// Asks for huge pages over a fresh mapping; without them it still works with
// small ones, so the result is not examined.
void advise_huge_pages([[maybe_unused]] std::uint8_t* base, [[maybe_unused]] std::size_t size) {
#if defined(MADV_HUGEPAGE) && !defined(ZPK_NO_HUGE_PAGES)
  madvise(base, size, MADV_HUGEPAGE);
#endif
}

// Maps `size` bytes starting on a 2 MiB boundary: maps a huge page more and
// gives back the ends. When the address space cannot spare that much, maps
// exactly `exact` bytes anywhere instead, so that a buffer is refused only
// when its own size cannot be had.
std::uint8_t* map_aligned(std::size_t size, std::size_t exact, std::size_t& mapped) {
  constexpr int prot = PROT_READ | PROT_WRITE;
  constexpr int flags = MAP_PRIVATE | anonymous;
  void* p = size <= SIZE_MAX - huge_page ? mmap(nullptr, size + huge_page, prot, flags, -1, 0) : MAP_FAILED;
  if (p != MAP_FAILED) {
    const auto start = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t aligned = round_up(start, huge_page);
    if (aligned > start) munmap(p, aligned - start);
    munmap(reinterpret_cast<void*>(aligned + size), start + huge_page - aligned);
    mapped = size;
    return reinterpret_cast<std::uint8_t*>(aligned);
  }
  p = mmap(nullptr, exact, prot, flags, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  mapped = exact;
  return static_cast<std::uint8_t*>(p);
}

// The size of a new mapping for `exact` bytes (whole small pages): at least
// one huge page; beyond that, whole huge pages where the last 2 MiB stretch
// would be at least half used, else exactly the pages needed. The last
// stretch of a large buffer is mostly written, and as small pages it costs
// several times the fault and clearing time of one huge page (about 1 ms
// against 0.2 for 2 MiB on the machines measured), so a stretch at least half
// used is taken whole. A buffer then holds less than 1 MiB more than it
// touches, and one whose last stretch is lightly used holds nothing more.
std::size_t mapping_size(std::size_t exact) {
  if (exact < huge_page) return huge_page;
  if (exact % huge_page >= huge_page / 2 && exact <= SIZE_MAX - huge_page) return round_up(exact, huge_page);
  return exact;
}

// A new mapping for a buffer of `want` bytes and whatever later buffers fit
// beside it (see mapping_size).
bool map_block(buffers& b, std::size_t want) {
  if (b.map_count == std::size(b.maps)) return false;
  const std::size_t exact = round_up(want, small_page);
  const std::size_t size = mapping_size(exact);
  std::size_t mapped = 0;
  std::uint8_t* base = map_aligned(size, exact, mapped);
  if (base == nullptr) return false;
  advise_huge_pages(base, mapped);
  b.maps[b.map_count++] = {base, mapped};
  b.spare = base;
  b.spare_size = mapped;
  return true;
}

}  // namespace

// Carved from the last mapping when it has room, else from a new one.
void* allocate(buffers& b, std::uint64_t n) {
  if (n == 0 || n > SIZE_MAX - huge_page) return nullptr;
  const std::size_t want = round_up(static_cast<std::size_t>(n), buffer_alignment);
  if (want > b.spare_size && !map_block(b, want)) return nullptr;
  std::uint8_t* p = b.spare;
  b.spare += want;
  b.spare_size -= want;
  return p;
}

void reserve(buffers& b, std::initializer_list<std::uint64_t> sizes) {
  std::size_t want = 0;
  for (const std::uint64_t n : sizes) {
    if (n > SIZE_MAX / 4) return;
    want += round_up(static_cast<std::size_t>(n), buffer_alignment);
  }
  if (want > b.spare_size) map_block(b, want);
}

// The blocks lie inside the mappings, which go whole.
void release(buffers& b, std::initializer_list<void*>) {
  for (std::size_t i = 0; i < b.map_count; ++i) munmap(b.maps[i].base, b.maps[i].size);
  b = buffers{};
}

#else

void* allocate(buffers&, std::uint64_t n) {
  if (n == 0 || n > SIZE_MAX) return nullptr;
  return std::malloc(static_cast<std::size_t>(n));
}

void reserve(buffers&, std::initializer_list<std::uint64_t>) {}

void release(buffers&, std::initializer_list<void*> blocks) {
  for (void* p : blocks) std::free(p);
}

#endif

}  // namespace zpk::cli
