// The searching packer: level 0 is the standard packer; higher levels look for
// a parse of the same input that costs fewer bits.

#include "codec.h"

namespace zpk {

pack_result pack_level(const std::uint8_t* inb, std::size_t raw, std::uint8_t* otb, std::size_t comp,
                       std::uint32_t* htable, int level) {
  if (level < 0 || level > max_level) return {status::bad_level, 0};
  // Placeholder until the search lands: every level gives level 0's bytes.
  return pack(inb, raw, otb, comp, htable);
}

}  // namespace zpk
