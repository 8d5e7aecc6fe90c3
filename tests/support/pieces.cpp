/*
 * Each piece gets its own sealed copy of the bytes, added at the offset the stream reports as
 * already given.
 */
#include "support/pieces.h"

#include <gtest/gtest.h>

#include "platform/web_extension/descriptor_read.h"

namespace quillet::test {

void give_piece(PieceStream& stream, std::string_view bytes) {
    auto sealed = page_bytes::sealed_copy(bytes);
    ASSERT_TRUE(sealed) << sealed.error();
    stream.add(stream.given(), std::move(*sealed), bytes.size());
}

} // namespace quillet::test
