// A searching pack that its caller can end early, for the Python binding,
// which compiles the codec's sources into itself and must end a packing when
// the caller's progress function raises. Not part of the library's
// interface: nothing here is exported or installed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec.h"

namespace zpk {

// pack_level, whose search ends within a token of the report that made
// *stop true; only the progress function, called on the search's own thread,
// can make it so. The result is then level 0's stream, the standard packer's,
// as for a search that found nothing better; report is called at most once
// more (the end of the segment under way). A null stop never ends the search.
pack_result pack_level_stoppable(const std::uint8_t* inb, std::size_t raw, std::uint8_t* otb, std::size_t comp,
                                 std::uint32_t* htable, int level, progress report, const bool* stop);

}  // namespace zpk
