// A byte count as the bench generators take it on their command lines: digits
// with an optional suffix, k (or K), M, G for powers of 1000 and Ki, Mi, Gi
// for powers of 1024. Counts above 2^40 are refused, so that no product
// below can overflow.
#pragma once

#include <cstdint>
#include <string_view>

namespace zpk::bench {

inline bool parse_size(std::string_view text, std::uint64_t& out) {
  std::uint64_t value = 0;
  std::size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
    if (value > (std::uint64_t{1} << 40)) return false;
  }
  if (i == 0) return false;
  const std::string_view suffix = text.substr(i);
  struct unit {
    std::string_view name;
    std::uint64_t scale;
  };
  constexpr unit units[] = {{"", 1},           {"k", 1000},        {"K", 1000},      {"M", 1000000},
                            {"G", 1000000000}, {"Ki", 1u << 10}, {"Mi", 1u << 20}, {"Gi", 1u << 30}};
  for (const unit& u : units) {
    if (suffix == u.name) {
      out = value * u.scale;
      return true;
    }
  }
  return false;
}

}  // namespace zpk::bench
