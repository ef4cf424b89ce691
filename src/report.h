// The packing report of the compress command: the
// percentage, the bits per byte and the rating, as small pure functions so that
// a test can hold them against the boundaries of the rating table directly.
#pragma once

#include <cstdint>

namespace zpk::cli {

// The packed size as a whole percentage of the input, rounded down. The
// product is formed in 64 bits, so the quotient is exact for every size the
// packed format can describe. raw is at least 8 (the compress command refuses
// less).
constexpr std::uint64_t percent_of(std::uint64_t packed, std::uint64_t raw) {
  return packed * 100 / raw;
}

// The packed size in bits per input byte, in double precision.
constexpr double bits_per_byte(std::uint64_t packed, std::uint64_t raw) {
  return static_cast<double>(packed) * 8.0 / static_cast<double>(raw);
}

// The words that complete the Done line: the first row of the rating table
// whose upper bound the percentage does not pass.
constexpr const char* rating_text(std::uint64_t percent) {
  if (percent <= 9) return "excellent compression)\n";
  if (percent <= 19) return "very good compression)\n";
  if (percent <= 39) return "quite good compression)\n";
  if (percent <= 59) return "normal compression)\n";
  if (percent <= 89) return "quite low compression)\n";
  if (percent <= 99) return "very low compression)\n";
  return "very poor compression)\n";
}

}  // namespace zpk::cli
