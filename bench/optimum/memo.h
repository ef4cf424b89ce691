// The exact search's memory of the states it has solved: a state's key, two
// independent 64-bit sums of hashes of what each later position would find
// in its context's entry, and an open-addressing table from key to cost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "model.h"

namespace optimum {

// The finaliser of splitmix64: a hash of the (position, run) pairs that the
// key sums, nothing the format knows of.
inline std::uint64_t mix64(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15u;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
  return x ^ (x >> 31);
}

struct signature {
  std::uint64_t a = 0, b = 0;
  void add(std::uint32_t q, std::uint32_t len) {
    const std::uint64_t x = std::uint64_t{q} << 32 | len;
    a += mix64(x);
    b += mix64(x ^ 0x5851F42D4C957F2Du);
  }
  void sub(std::uint32_t q, std::uint32_t len) {
    const std::uint64_t x = std::uint64_t{q} << 32 | len;
    a -= mix64(x);
    b -= mix64(x ^ 0x5851F42D4C957F2Du);
  }
};

// Open addressing from a state's key to what is known of its cost from there
// on: the least cost and the token that reaches it when exact, else a lower
// bound; the key's halves are never both 0.
struct memo {
  struct slot {
    std::uint64_t a, b;
    std::uint32_t cost;
    bool exact;
    token best;
  };
  std::vector<slot> slots = std::vector<slot>(1u << 16);
  std::size_t used = 0;

  slot* find(std::uint64_t a, std::uint64_t b) {
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = a & mask;; i = (i + 1) & mask) {
      if (slots[i].a == a && slots[i].b == b) return &slots[i];
      if (slots[i].a == 0 && slots[i].b == 0) return nullptr;
    }
  }
  void put(const slot& s) {
    if (slot* old = find(s.a, s.b)) {
      *old = s;
      return;
    }
    if (2 * (used + 1) > slots.size()) grow();
    const std::size_t mask = slots.size() - 1;
    std::size_t i = s.a & mask;
    while (slots[i].a != 0 || slots[i].b != 0) i = (i + 1) & mask;
    slots[i] = s;
    ++used;
  }
  void grow() {
    std::vector<slot> old(slots.size() * 2);
    old.swap(slots);
    used = 0;
    for (const slot& s : old)
      if (s.a != 0 || s.b != 0) put(s);
  }
};

}  // namespace optimum
