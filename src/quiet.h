// Quiet runs, for builds: the environment variable ZPK_QUIET, parsed by one
// small pure function, so that a test can hold every spelling against it
// without starting a process.
#pragma once

#include <optional>

namespace zpk::cli {

inline constexpr const char quiet_variable[] = "ZPK_QUIET";

// Whether the text of ZPK_QUIET asks for a quiet run: no when the variable
// is unset (null), empty or exactly "0", yes when it is exactly "1". Anything
// else is refused (no value), as for ZPK_LEVEL, so that a misspelt setting
// is reported instead of silently doing the other thing.
constexpr std::optional<bool> parse_quiet(const char* text) {
  if (text == nullptr || text[0] == '\0') return false;
  if (text[1] != '\0' || (text[0] != '0' && text[0] != '1')) return std::nullopt;
  return text[0] == '1';
}

}  // namespace zpk::cli
