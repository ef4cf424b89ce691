// Hooks by which the tests break what the codec computes, to show that its
// own checks catch it. Compiled in only with ZPK_TEST_HOOKS, which the test
// programs' twin of the library (zpkcodec_hooked) sets: the library that is
// built for users, installed and packaged never holds them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace zpk::test_hooks {

// With ZPK_TEST_BREAK_SEARCH=1 in the environment, flips the lowest bit of the
// byte in the middle of a searched stream, as a search that went wrong could
// have written it, and returns true; else leaves the stream alone. Read on
// every call, so that one test program can pack both ways.
inline bool break_searched_stream(std::uint8_t* stream, std::size_t size) {
  const char* on = std::getenv("ZPK_TEST_BREAK_SEARCH");
  if (on == nullptr || std::strcmp(on, "1") != 0 || size == 0) return false;
  stream[size / 2] ^= 1;
  return true;
}

// With ZPK_TEST_SMALL_CAPACITIES=1 in the environment, the search leaves
// room for only small_spare_tokens tokens that changes add to a segment's
// current parse, as if each segment filled its arrays with that little to
// spare (they keep room for tens of thousands), so that a test reaches the
// end of that room, where a segment ends early. Read at each segment.
inline constexpr std::size_t small_spare_tokens = 4;
inline bool small_capacities() {
  const char* on = std::getenv("ZPK_TEST_SMALL_CAPACITIES");
  return on != nullptr && std::strcmp(on, "1") == 0;
}

}  // namespace zpk::test_hooks
