// The damaged streams' building blocks, shared by the library's damage tests
// and the loader's (tests/loader), which must reach the same verdicts on them.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "helpers.h"

namespace zpk::test {

// Three streams the packer made, to be cut and changed: text, one long run,
// and runs mixed with random literals.
inline std::vector<bytes> sample_streams() {
  std::vector<bytes> inputs;
  const std::string s = "she sells sea shells by the sea shore, the shells she sells are sea shells";
  inputs.emplace_back(s.begin(), s.end());
  inputs.push_back(repeat(0x41, 700));
  bytes mixed;
  std::mt19937 rng(5);
  for (int i = 0; i < 600; ++i) mixed.push_back(static_cast<std::uint8_t>(i % 9 == 0 ? rng() : i % 13));
  inputs.push_back(mixed);
  std::vector<bytes> streams;
  for (const bytes& in : inputs) streams.push_back(pack_fast(in));
  return streams;
}

// A copy of stream with one to three bytes changed at random, its declared
// size kept below 65,536 so that exact-size buffers stay small.
inline bytes randomly_changed(const bytes& stream, std::mt19937& rng) {
  bytes bad = stream;
  const int changes = 1 + static_cast<int>(rng() % 3);
  for (int c = 0; c < changes; ++c) {
    // The method byte is left alone: changing it only meets the header check.
    const std::size_t at = 1 + rng() % (bad.size() - 1);
    bad[at] = static_cast<std::uint8_t>(rng());
  }
  bad[3] = 0;
  bad[4] = 0;
  return bad;
}

// A match token at position 3 whose length code is followed by
// continuation_bytes extension bytes of 255 and then `last`.
inline bytes long_run_stream(std::uint32_t bufall, std::size_t continuation_bytes, std::uint8_t last) {
  const bytes head = {0x00, static_cast<std::uint8_t>(bufall), static_cast<std::uint8_t>(bufall >> 8),
                      static_cast<std::uint8_t>(bufall >> 16), static_cast<std::uint8_t>(bufall >> 24),
                      0x41, 0x41, 0x41,
                      0xFF,   // match token and six code bits: extension bytes follow
                      0x00};  // the flag byte loaded after the eighth bit
  bytes s(head.size() + continuation_bytes + 1, 0xFF);
  std::copy(head.begin(), head.end(), s.begin());
  s[s.size() - 1] = last;
  return s;
}

}  // namespace zpk::test
