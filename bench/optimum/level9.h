// Level 9's parse, read back from its stream, and set beside the optimum's.
// Level 9's tokens are taken from the stream that zpk::pack_level writes, as
// the unpacker reads them, so nothing here depends on how the search inside
// the codec reaches them: the public header is all it includes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "model.h"

namespace optimum {

// The tokens of a packed stream of n plain bytes, as the unpacker reads them;
// empty when the stream does not read as tokens to position n.
std::vector<token> tokens_of(const std::vector<std::uint8_t>& stream, std::uint32_t n);

// Level 9's stream of the whole file and its tokens, read back from it; false,
// with a line on stderr, when the tokens do not make the same stream again.
bool level9_parse(const std::string& name, const std::vector<std::uint8_t>& data, std::vector<std::uint8_t>& stream,
                  std::vector<token>& tokens);

// -t: sets the level 9 parse of a block beside the optimum's, in lines that
// begin with '#': the stretches where they differ, each with its bits in
// both, and what each stretch, and each two of them, gains when put alone
// into level 9's parse (the rest of that parse kept where it still decodes).
void print_token_diff(const block_model& m, const std::vector<token>& l9, const std::vector<token>& opt,
                      const std::string& file, std::size_t offset);

}  // namespace optimum
