// Parses as real streams: written with the codec's own flag writer, read back
// by both of its unpackers, and the packers' streams to set them beside.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "model.h"

namespace optimum {

// Writes a parse of the whole of `plain` as a packed stream.
std::vector<std::uint8_t> emit(const std::vector<std::uint8_t>& plain, const std::vector<token>& parse);
inline std::vector<std::uint8_t> emit(const block_model& m, const std::vector<token>& parse) { return emit(m.b, parse); }

// Whether zpk::reference_unpack and zpk::unpack both read the whole stream
// back to `plain`.
bool decodes_to(const std::vector<std::uint8_t>& stream, const std::vector<std::uint8_t>& plain);

// The size of zpk::pack_level's stream of `plain` (its bytes into *bytes when
// given), or 0 when it fails.
std::size_t packed_size_at(const std::vector<std::uint8_t>& plain, int level, std::vector<std::uint8_t>* bytes = nullptr);

}  // namespace optimum
