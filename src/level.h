// The packing level of the compress command, taken from the environment
// variable ZPK_LEVEL: one small pure function, so that a test can hold every
// spelling against it without starting a process.
#pragma once

#include <optional>

#include "codec.h"

namespace zpk::cli {

inline constexpr const char level_variable[] = "ZPK_LEVEL";

static_assert(zpk::max_level <= 9, "one digit must name every level");

// The level that the text of ZPK_LEVEL selects: 0, the standard packer, when
// the variable is unset (null) or empty; otherwise the text must be exactly
// one digit from 0 to max_level. Anything else is refused (no value): signs,
// blanks, leading zeros, fractions and numbers too large included, so that a
// typing error never silently packs at a level the user did not ask for.
constexpr std::optional<int> parse_level(const char* text) {
  if (text == nullptr || text[0] == '\0') return 0;
  if (text[1] != '\0' || text[0] < '0' || text[0] > '0' + zpk::max_level) return std::nullopt;
  return text[0] - '0';
}

}  // namespace zpk::cli
