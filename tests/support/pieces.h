#pragma once
// Content in pieces for tests: each piece a sealed memory file, as the web-process extension hands
// them over.

#include <cstdint>
#include <string_view>

#include "base/piece_stream.h"

namespace quillet::test {

// Gives `bytes` to the stream as its next piece, starting where the last one ended.
void give_piece(PieceStream& stream, std::string_view bytes);

} // namespace quillet::test
