// The solver in context (-c, -C): blocks of a whole file at level 9's token
// boundaries, each solved from the table that a parse of the file leaves at
// its start, rather than from an empty one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace optimum {

// -c: cuts the file (or the stretch [from, to)) into blocks of `size` at
// level 9's own token boundaries, and solves each exactly from the table that
// level 9's parse of the whole file leaves at the block's start, ending where
// level 9's tokens end. Prints a line per block and the totals; false on a
// failed check.
bool run_context(const std::string& name, const std::vector<std::uint8_t>& data, std::size_t size, std::size_t from,
                 std::size_t to, std::size_t max_states, std::size_t max_block, double max_seconds);

// -C: the blocks' optimal parses put one after another into one parse of the
// whole file, each block solved from the table that the parse so far leaves,
// from where the parse so far ends to the next block end of level 9's parse.
// Level 9's own tokens are kept where they still decode there, unless the
// optimum is smaller. Where neither holds, the block takes
// level 9's token wherever the parse meets one of its boundaries and it still
// decodes, and the standard packer's otherwise. The result is a real stream,
// checked by both unpackers; its size against level 9's. With keep_rest
// (-C -C) a block's optimum is kept only where the rest of level 9's parse
// still decodes after it.
bool run_chained(const std::string& name, const std::vector<std::uint8_t>& data, std::size_t size,
                 std::size_t max_states, std::size_t max_block, double max_seconds, bool keep_rest);

}  // namespace optimum
